// The two faces of the form runtime agree: the same random operator
// sessions (typed codes, Enter, Tab, Shift+Tab, Space, clicks, box answers,
// lookups chosen, cancelled or failing) run through the scripted runtime and
// through the window (real widgets, offscreen), on the real program and
// engine, each on a copy of the same data files with the same record held by
// another program (vrx lock, in a process of its own). Both must route the
// same events in the same order with the same texts shown, ask the same
// boxes, report the same failures, end the same way and leave the same
// records.
//
// A session is made up while the window runs it: a step the window could
// not take as the script takes it (Space typed into the text box) is not
// chosen. The script then runs the steps the window took.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "data/catalogue.h"
#include "data/record_layouts.h"
#include "form/form_description.h"
#include "main/test_records.h"
#include "modules/quervilos/test_support.h"
#include "platform/files/engine_test_support.h"
#include "platform/files/sqlite_store.h"
#include "platform/qt/form_widgets.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/qt_form_runtime.h"
#include "platform/script/lookup_stand_in.h"
#include "platform/script/script_runtime.h"
#include "platform/shared_areas.h"
#include "platform/text/cp1252.h"

namespace {

namespace fs = std::filesystem;
namespace qt = vantrexo::qt;
using dravel::FileId;
using vantrexo::script::LookupStandIn;

constexpr const char* kUser = "OPERADOR";
// At least this many sessions; VANTREXO_RUNTIME_SESSIONS asks for more.
constexpr int kSessions = 200;

// One thing the operator does.
struct Step {
  enum class Kind { type, key, click } kind = Kind::key;
  std::string text;  // type: what is typed (UTF-8); click: the control
  Qt::Key qt_key = Qt::Key_unknown;
  int code = 0;  // key: the Windows key code
  bool shift = false;
};

struct Session {
  std::vector<std::int32_t> answers;  // for the Yes/No boxes
  std::vector<std::string> lookups;   // a code, "none" or "fail" per call
  std::string held_file, held_key;    // the record another program holds, if any
  std::vector<Step> steps;            // made up while the window runs
};

// What a run showed and left.
struct Outcome {
  std::vector<std::string> events;  // each with the texts shown and the focus then
  std::vector<std::string> boxes;   // style, text, answer and the display band then
  std::vector<std::string> failures;
  std::vector<std::string> records;  // the keys left in the files
  bool stopped = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The routing entry of `program`, writing each event into `log` first with
// what `shown` says the form shows then.
vantrexo::RoutingEntry logged(const vantrexo::RoutingEntry& program, std::vector<std::string>& log,
                              std::function<std::string()> shown) {
  return
      [&program, &log, shown](const vantrexo::ObjectTable& objects, std::int32_t object_id,
                              std::int32_t event, vantrexo::EventParams* params,
                              vantrexo::CopyBackArea* copy_back, vantrexo::KeyEventBlock* block) {
        std::string line(dravel::dravel_marks_description().find(object_id)->name);
        line += " " + vantrexo::event_name(event);
        if (event == vantrexo::event_id::form_key_down && params != nullptr) {
          line += " " + std::to_string(params->key_code) + " " + std::to_string(params->shift);
        }
        log.push_back(line + " | " + shown());
        program(objects, object_id, event, params, copy_back, block);
      };
}

std::string texts(const std::string& code, const std::string& brand, const std::string& band,
                  std::string_view focus) {
  return "code \"" + trimmed(code) + "\" brand \"" + trimmed(brand) + "\" band \"" + trimmed(band) +
         "\" focus " + std::string(focus);
}

LookupStandIn::Outcome lookup_outcome(const std::string& what) {
  if (what == "none") return {LookupStandIn::Kind::none, {}};
  if (what == "fail") return {LookupStandIn::Kind::fail, {}};
  return {LookupStandIn::Kind::code, what};
}

class RuntimeDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTREXO_USUARIO", kUser, 1);
    using dravel::testing::history;
    using dravel::testing::product;
    using dravel::testing::record_of;
    namespace layout = dravel::layout;
    const auto hv = [](const char* code, const char* rest) {
      return history(layout::histval::record_length, code, rest);
    };
    const auto hm = [](const char* code, const char* rest) {
      return history(layout::histmov::record_length, code, rest);
    };
    load(FileId::paramet, {record_of(FileId::paramet, "1")});
    load(FileId::usuario, {record_of(FileId::usuario, kUser)});
    load(FileId::tabemar,
         {record_of(FileId::tabemar, "A01Marca Um"),
          record_of(FileId::tabemar, "B02" + *vantrexo::utf8_to_cp1252("Aços Águia")),
          record_of(FileId::tabemar, "C03Sem Produtos")});
    load(FileId::produto,
         {product("000010", "A01", "000001", "Produto dez"),
          product("000011", "A01", "000002", "Produto onze"),
          product("000020", "B02", "000001", *vantrexo::utf8_to_cp1252("Produto vinte ção"))});
    load(FileId::histval, {hv("000010", "201901010001001"), hv("000010", "201902010001001"),
                           hv("000011", "201901010001001"), hv("000020", "201901010001001")});
    load(FileId::histmov, {hm("000010", "201901010001001"), hm("000011", "201901010001001"),
                           hm("000020", "201901010001001"), hm("000020", "201903010001001")});
  }
  void TearDown() override { qt::MessageBoxes::reset(); }

  void load(FileId file, const std::vector<std::string>& records) {
    const vrx::Status result = dravel::testing::load_under(template_.path(), file, records);
    ASSERT_TRUE(result.ok()) << result.message();
  }

  // A session's answers, lookups and held record, drawn from `random`.
  static Session draw(std::mt19937& random) {
    const auto roll = [&random](int below) {
      return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    Session s;
    for (int group = roll(4); group > 0; --group) {
      for (int yes = roll(3); yes > 0; --yes) s.answers.push_back(vantrexo::box::yes);
      s.answers.push_back(vantrexo::box::no);
    }
    static const char* const kLookups[] = {"A01", "B02", "C03", "ZZZ", "none", "fail"};
    for (int n = roll(4); n > 0; --n) s.lookups.push_back(kLookups[roll(6)]);
    struct Held {
      const char* file;
      const char* key;
    };
    static const Held kHeld[] = {{"", ""},
                                 {"", ""},
                                 {"PRODUTO", "000011"},
                                 {"PRODUTO", "000020"},
                                 {"HISTVAL", "000010201901010001001"},
                                 {"HISTMOV", "000020201903010001001"},
                                 {"TABEMAR", "B02"},
                                 {"USUARIO", kUser}};
    const Held& held = kHeld[roll(8)];
    s.held_file = held.file;
    s.held_key = held.key;
    return s;
  }

  // The next step, drawn from `random`; Space only where the window's focus
  // is on a button (in the text box it would type a space).
  static Step next_step(std::mt19937& random, bool on_button) {
    const auto roll = [&random](int below) {
      return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    static const char* const kTyped[] = {"A01", "B02", "A01", "B02", "C03", "a01",
                                         "ZZ",  "",    " B0", "AÇ1", "B"};
    static const char* const kClicked[] = {"Ed_CODIMAR", "Bt_EXC",  "Bt_EXC", "Command1",
                                           "Ds_MAR",     "Frm_Dsp", "Frame7", "Static66"};
    const int r = roll(100);
    if (r < 22) return {Step::Kind::type, kTyped[roll(11)]};
    if (r < 42) return {Step::Kind::key, {}, Qt::Key_Return, 13};
    if (r < 50) return {Step::Kind::key, {}, Qt::Key_Tab, 9};
    if (r < 55) return {Step::Kind::key, {}, Qt::Key_Backtab, 9, true};
    if (r < 59) return {Step::Kind::key, {}, Qt::Key_Return, 13, true};
    if (r < 69 && on_button) return {Step::Kind::key, {}, Qt::Key_Space, 32};
    if (r < 72) return {Step::Kind::key, {}, Qt::Key_Escape, 27};
    return {Step::Kind::click, kClicked[roll(8)]};
  }

  // A copy of the data files, with the session's record held by another
  // program while the copy is in use.
  struct Drive {
    Drive(const fs::path& from, const Session& s) {
      fs::copy(from, folder.path(), fs::copy_options::recursive);
      if (!s.held_file.empty()) {
        holder.emplace(folder.path(), s.held_key, s.held_file);
        held = holder->holds_lock();
      }
    }
    std::vector<std::string> records() {
      holder.reset();  // the other program ends first
      std::vector<std::string> keys;
      for (const FileId file :
           {FileId::tabemar, FileId::produto, FileId::histval, FileId::histmov}) {
        for (const std::string& key : dravel::testing::keys_under(folder.path(), file)
                                          .value_or(std::vector<std::string>{})) {
          keys.push_back(std::string(dravel::describe(file).name) + " " + key);
        }
      }
      return keys;
    }
    vrx::testing::ScratchFolder folder;
    std::optional<quervilos::testing::LockingProgram> holder;
    bool held = true;
  };

  // The session in the window, making up its steps with `random`.
  Outcome run_window(Session& s, std::mt19937& random) {
    Drive drive(template_.path(), s);
    EXPECT_TRUE(drive.held) << s.held_file << " " << s.held_key;
    Outcome out;
    std::ostringstream diagnostics;
    vantrexo::SharedAreaRegistry areas;
    vrx::SqliteFileStore store(drive.folder.path());
    std::optional<qt::QtFormRuntime> runtime;
    runtime.emplace(dravel::dravel_marks_description(), diagnostics);
    LookupStandIn lookup;
    for (const std::string& l : s.lookups) lookup.queue(lookup_outcome(l));
    runtime->set_call_form_handler([&](std::string_view form, std::string_view module,
                                       QWidget*) -> std::optional<std::string> {
      if (!LookupStandIn::is_lookup(form, module)) return "module not found";
      if (!lookup.run(areas)) return std::string();
      return std::nullopt;
    });
    const auto shown_in = [&](std::string_view name) {
      QWidget* w = runtime->widget(name);
      if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
      if (auto* label = dynamic_cast<qt::StaticText*>(w)) return label->text().toStdString();
      if (auto* frame = dynamic_cast<qt::FrameBox*>(w)) return frame->caption().toStdString();
      return std::string("?");
    };
    const auto shown = [&] {
      return texts(shown_in("Ed_CODIMAR"), shown_in("Ds_MAR"), shown_in("Frm_Dsp"),
                   runtime->focused());
    };
    std::deque<std::int32_t> answers(s.answers.begin(), s.answers.end());
    qt::MessageBoxes::answer_with([&](const qt::BoxRequest& r) {
      std::int32_t answer = vantrexo::box::ok;
      if ((r.style & vantrexo::box::buttons_mask) == vantrexo::box::buttons_yes_no) {
        if (answers.empty()) {
          runtime->stop();  // as the script stops on a box it has no answer for
          return vantrexo::box::no;
        }
        answer = answers.front();
        answers.pop_front();
      }
      out.boxes.push_back("msgbox " + std::to_string(r.style) + " \"" + r.text.toStdString() +
                          "\" -> " + std::to_string(answer) + " [" + trimmed(shown_in("Frm_Dsp")) +
                          "]");
      return answer;
    });
    {
      dravel::Program program(*runtime, store, areas);
      const vantrexo::RoutingEntry program_entry = program.entry();
      const vantrexo::RoutingEntry entry = logged(program_entry, out.events, shown);
      runtime->open(entry);
      if (!runtime->closed()) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(runtime->window()));
      }
      const int steps = 3 + std::uniform_int_distribution<int>(0, 12)(random);
      for (int i = 0; i < steps && !runtime->closed(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        const Step step = next_step(random, qobject_cast<QPushButton*>(focus) != nullptr);
        s.steps.push_back(step);
        take(*runtime, step);
        QApplication::processEvents();
        // The keyboard is where the session has the focus.
        if (!runtime->closed()) {
          EXPECT_EQ(QApplication::focusWidget(), runtime->widget(runtime->focused()))
              << "after step " << i;
        }
      }
      if (!runtime->closed()) {
        EXPECT_TRUE(runtime->window()->close());
      }
      out.events.push_back("end | " + shown());
      out.stopped = runtime->stopped();
    }
    runtime.reset();
    qt::MessageBoxes::reset();
    out.failures = lines_of(diagnostics.str(), "DRAVEL_MARKS:");
    out.records = drive.records();
    return out;
  }

  static void take(qt::QtFormRuntime& runtime, const Step& step) {
    QWidget* focus = QApplication::focusWidget();
    switch (step.kind) {
      case Step::Kind::type:
        // What the operator types (or pastes) over the text box's text.
        if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
          edit->selectAll();
          edit->insert(QString::fromUtf8(step.text));
        }
        break;
      case Step::Kind::key:
        QTest::keyClick(focus != nullptr ? focus : runtime.window(), step.qt_key,
                        step.shift ? Qt::ShiftModifier : Qt::NoModifier);
        break;
      case Step::Kind::click: {
        QWidget* w = runtime.widget(step.text);
        const bool frame = step.text == "Frame7" || step.text == "Frm_Dsp";
        QTest::mouseClick(w, Qt::LeftButton, {}, frame ? QPoint(5, 5) : w->rect().center());
        break;
      }
    }
  }

  // The same session through the scripted runtime.
  Outcome run_script(const Session& s) {
    Drive drive(template_.path(), s);
    EXPECT_TRUE(drive.held);
    Outcome out;
    std::ostringstream script, transcript, diagnostics;
    if (!s.answers.empty()) {
      script << "answer";
      for (const std::int32_t a : s.answers) script << " " << a;
      script << "\n";
    }
    for (const std::string& l : s.lookups) script << "lookup " << l << "\n";
    for (const Step& step : s.steps) {
      switch (step.kind) {
        case Step::Kind::type:
          script << "type \"" << step.text << "\"\n";
          break;
        case Step::Kind::key:
          // The window's Shift+key is Shift pressed, then the key with it.
          if (step.shift) script << "key 16 1\n";
          script << "key " << step.code << (step.shift ? " 1" : "") << "\n";
          break;
        case Step::Kind::click:
          script << "click " << step.text << "\n";
          break;
      }
    }
    vantrexo::SharedAreaRegistry areas;
    vrx::SqliteFileStore store(drive.folder.path());
    vantrexo::script::ScriptRuntime runtime(dravel::dravel_marks_description(), areas, transcript,
                                            diagnostics);
    const auto shown = [&] {
      return texts(vantrexo::cp1252_to_utf8(runtime.text_of("Ed_CODIMAR")),
                   vantrexo::cp1252_to_utf8(runtime.text_of("Ds_MAR")),
                   vantrexo::cp1252_to_utf8(runtime.text_of("Frm_Dsp")), runtime.focused());
    };
    int status = 0;
    {
      dravel::Program program(runtime, store, areas);
      const vantrexo::RoutingEntry program_entry = program.entry();
      std::istringstream in(script.str());
      status = runtime.run(logged(program_entry, out.events, shown), in);
      out.events.push_back("end | " + shown());
    }
    EXPECT_NE(status, vantrexo::script::kExitScriptError) << diagnostics.str() << script.str();
    out.stopped = status == vantrexo::script::kExitNoAnswer;
    // The boxes with the display band as the transcript last set it.
    std::string band;
    for (const std::string& line : lines_of(transcript.str(), "")) {
      if (line.starts_with("caption Frm_Dsp ")) band = line.substr(17, line.size() - 18);
      if (line.starts_with("msgbox ")) out.boxes.push_back(line + " [" + band + "]");
    }
    out.failures = lines_of(diagnostics.str(), "DRAVEL_MARKS:");
    out.records = drive.records();
    return out;
  }

  static std::vector<std::string> lines_of(const std::string& text, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  }

  vrx::testing::ScratchFolder template_;
};

std::string described(const Session& s) {
  std::string out = "held " + s.held_file + " " + s.held_key + "; answers";
  for (const std::int32_t a : s.answers) out += " " + std::to_string(a);
  out += "; lookups";
  for (const std::string& l : s.lookups) out += " " + l;
  out += "; steps:";
  for (const Step& step : s.steps) {
    out += step.kind == Step::Kind::type ? " type \"" + step.text + "\""
           : step.kind == Step::Kind::click
               ? " click " + step.text
               : " key " + std::to_string(step.code) + (step.shift ? "+shift" : "");
  }
  return out;
}

TEST_F(RuntimeDifferential, TheScriptAndTheWindowAgreeOverRandomSessions) {
  int sessions = kSessions;
  if (const char* more = std::getenv("VANTREXO_RUNTIME_SESSIONS"); more != nullptr) {
    sessions = std::max(sessions, std::atoi(more));
  }
  int deleted = 0, prompts = 0, stopped = 0, lookups = 0;
  for (int seed = 1; seed <= sessions; ++seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    Session s = draw(random);
    const Outcome window = run_window(s, random);
    const Outcome script = run_script(s);
    ASSERT_EQ(window.events, script.events) << "seed " << seed << ": " << described(s);
    ASSERT_EQ(window.boxes, script.boxes) << "seed " << seed << ": " << described(s);
    ASSERT_EQ(window.failures, script.failures) << "seed " << seed << ": " << described(s);
    ASSERT_EQ(window.stopped, script.stopped) << "seed " << seed << ": " << described(s);
    ASSERT_EQ(window.records, script.records) << "seed " << seed << ": " << described(s);
    deleted += window.records.size() < 14 ? 1 : 0;
    stopped += window.stopped ? 1 : 0;
    for (const std::string& b : window.boxes) prompts += b.starts_with("msgbox 36") ? 1 : 0;
    for (const std::string& e : window.events) lookups += e.starts_with("Command1 click") ? 1 : 0;
  }
  // The sessions reached what they are for.
  std::printf(
      "[ runtimes agree ] %d sessions, %d of them deleting records, %d prompts, %d stopped, "
      "%d searches\n",
      sessions, deleted, prompts, stopped, lookups);
  EXPECT_GT(deleted, 0);
  EXPECT_GT(prompts, 0);
  EXPECT_GT(stopped, 0);
  EXPECT_GT(lookups, 0);
}

}  // namespace
