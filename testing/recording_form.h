// The programs' test fake of the form runtime: a FormSession without any
// display that records every call the program makes, answers Yes/No boxes
// from a queue (an OK box is answered 1), and can be told to fail or throw
// on chosen operations. The program's events are routed by the test itself,
// not by the fake; the rules of the form (texts and their widths, the
// key block, what an invocation may ask) are the session's.
//
// Each call is recorded with a key naming the operation and its object
// ("get_text Ed_CODIMAR", "message box", "caption Frm_Dsp", ...) and a
// transcript line as an operator would see it ("msgbox 48 \"...\" -> 1",
// "text Ds_MAR \"...\"", "caption Frm_Dsp \"\"", "refresh Frm_Dsp",
// "focus Ed_CODIMAR", "call \"FORM\" \"MODULE\"", "close", "failure 16 \"...\"").
// A call that fails has " (failed)" after its line. Texts stay
// Windows-1252, trailing spaces removed.
#ifndef TESTING_RECORDING_FORM_H_
#define TESTING_RECORDING_FORM_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/form_ids.h"
#include "platform/form/form_session.h"

namespace dravel::testing {

// The object table the tests route with: each position holds the object id.
inline vantrexo::ObjectTable test_objects() {
  vantrexo::ObjectTable t{};
  t[table::form] = static_cast<vantrexo::ObjectRef>(ids::form);
  t[table::frm_chave1] = static_cast<vantrexo::ObjectRef>(ids::frm_chave1);
  t[table::image1] = static_cast<vantrexo::ObjectRef>(ids::image1);
  t[table::static66] = static_cast<vantrexo::ObjectRef>(ids::static66);
  t[table::ed_codimar] = static_cast<vantrexo::ObjectRef>(ids::ed_codimar);
  t[table::command1] = static_cast<vantrexo::ObjectRef>(ids::command1);
  t[table::ds_mar] = static_cast<vantrexo::ObjectRef>(ids::ds_mar);
  t[table::frame7] = static_cast<vantrexo::ObjectRef>(ids::frame7);
  t[table::bt_exc] = static_cast<vantrexo::ObjectRef>(ids::bt_exc);
  t[table::frm_dsp] = static_cast<vantrexo::ObjectRef>(ids::frm_dsp);
  return t;
}

struct RecordedCall {
  std::string key;                  // operation and object, as failures are chosen by
  std::string line;                 // the transcript line; empty for calls an operator does not see
  vantrexo::Invocation invocation;  // for invoke_by_id (the result slot is not kept)
  std::string text;                 // full text passed to set_text, or returned by get_text
};

class RecordingForm final : private vantrexo::FormSurface, public vantrexo::FormSession {
 public:
  explicit RecordingForm(const vantrexo::ModuleDescription& module)
      : FormSession(module, *this, no_diagnostics()) {}

  std::vector<RecordedCall> calls;
  // Answers for Yes/No boxes, first first. An empty queue answers No and
  // counts the box in `unanswered`.
  std::deque<std::int32_t> answers;
  int unanswered = 0;
  // Calls whose key is here fail (the runtime marks them failed); the value
  // is how many more times, -1 for always.
  std::map<std::string, int> failing;
  // Calls whose key is here throw.
  std::map<std::string, int> throwing;
  // Called after every recorded call (a test can change the world there:
  // release a lock, write L-LINK as the lookup component).
  std::function<void(const RecordedCall&)> after_call;
  // The descriptor of the last key block filled.
  std::array<std::int32_t, 4> fill_descriptor{};

  // The controls' texts, 256 characters each.
  std::string text_of(std::int32_t object_id) const {
    std::string t(vantrexo::kControlTextWidth, ' ');
    if (const auto i = find(static_cast<vantrexo::ObjectRef>(object_id))) {
      const std::string_view held = text(*i);
      std::copy_n(held.begin(), std::min(held.size(), t.size()), t.begin());
    }
    return t;
  }
  // What the runtime will hand back for the control's text, whatever its
  // width.
  void type_into(std::int32_t object_id, std::string_view text) {
    if (const auto i = find(static_cast<vantrexo::ObjectRef>(object_id))) {
      hold_text(*i, std::string(text.substr(0, vantrexo::kControlTextWidth)));
    }
  }

  // The transcript lines, in order.
  std::vector<std::string> transcript() const {
    std::vector<std::string> lines;
    for (const auto& c : calls) {
      if (!c.line.empty()) lines.push_back(c.line);
    }
    return lines;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (const auto& c : calls) k.push_back(c.key);
    return k;
  }
  std::vector<const RecordedCall*> with_key(std::string_view key) const {
    std::vector<const RecordedCall*> found;
    for (const auto& c : calls) {
      if (c.key == key) found.push_back(&c);
    }
    return found;
  }
  void clear() { calls.clear(); }

  bool key_event_fill(const vantrexo::EventParams& params,
                      vantrexo::KeyEventBlock& block) override {
    fill_descriptor = block.descriptor;
    return record({"key event fill", "", {}, {}},
                  [&] { return FormSession::key_event_fill(params, block); });
  }

  bool key_event_copy_back(vantrexo::EventParams& params, const vantrexo::KeyEventBlock& block,
                           vantrexo::CopyBackArea& copy_back) override {
    return record({"key event copy back", "", {}, {}},
                  [&] { return FormSession::key_event_copy_back(params, block, copy_back); });
  }

  bool get_text(vantrexo::ObjectRef control,
                std::span<char, vantrexo::kControlTextWidth> text) override {
    RecordedCall rec{"get_text " + name_of(control), "", {}, {}};
    return record(
        rec, [&] { return FormSession::get_text(control, text); },
        [&](RecordedCall& done) { done.text.assign(text.begin(), text.end()); });
  }

  bool set_text(vantrexo::ObjectRef control,
                std::span<const char, vantrexo::kControlTextWidth> text) override {
    RecordedCall rec{"set_text " + name_of(control),
                     "text " + name_of(control),
                     {},
                     std::string(text.begin(), text.end())};
    return record(
        rec, [&] { return FormSession::set_text(control, text); },
        [&](RecordedCall& done) { done.line += shown(control); });
  }

  bool invoke_by_id(vantrexo::Invocation& call) override {
    RecordedCall rec;
    rec.invocation = call;
    rec.invocation.result = nullptr;
    const std::string object = name_of(call.object);
    const auto argument = [&](std::size_t i) {
      return i < call.arguments.size() ? " \"" + trimmed(call.arguments[i].text) + "\"" : "";
    };
    std::function<void(RecordedCall&)> done = [](RecordedCall&) {};
    switch (call.member) {
      case vantrexo::member_id::message_box:
        rec.key = "message box";
        rec.line = "msgbox " +
                   (call.arguments.size() > 1 ? std::to_string(call.arguments[1].integer) : "") +
                   argument(0);
        done = [this](RecordedCall& r) { r.line += " -> " + std::to_string(last_answer_); };
        break;
      case vantrexo::member_id::close_form:
        rec.key = "close form";
        rec.line = "close";
        break;
      case vantrexo::member_id::call_form:
        rec.key = "call form";
        rec.line = "call" + argument(0) + argument(1);
        break;
      case vantrexo::member_id::set_focus:
        rec.key = "set focus " + object;
        rec.line = "focus " + object;
        break;
      case vantrexo::member_id::caption:
        rec.key = "caption " + object;
        rec.line = "caption " + object;
        done = [&](RecordedCall& r) { r.line += shown(call.object); };
        break;
      case vantrexo::member_id::refresh:
        rec.key = "refresh " + object;
        rec.line = "refresh " + object;
        break;
      default:
        rec.key = "member " + std::to_string(call.member);
        break;
    }
    return record(
        rec, [&] { return FormSession::invoke_by_id(call); }, done);
  }

 private:
  static std::ostream& no_diagnostics() {
    static std::ostream none(nullptr);
    return none;
  }
  static std::string trimmed(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
  }
  std::string name_of(vantrexo::ObjectRef object) const {
    const auto i = find(object);
    return i ? std::string(description(*i).name) : "object " + std::to_string(object);
  }

  // " \"TEXT\"": what the control shows now.
  std::string shown(vantrexo::ObjectRef object) const {
    const auto i = find(object);
    return " \"" + (i ? std::string(text(*i)) : std::string()) + "\"";
  }

  // Records the call `rec` names: fails or throws it when the test asks,
  // else makes it and lets `done` complete the record of a call that
  // succeeded.
  template <typename Call, typename Done = void (*)(RecordedCall&)>
  bool record(
      RecordedCall rec, Call&& call, Done&& done = [](RecordedCall&) {}) {
    if (take(throwing, rec.key)) throw std::runtime_error("runtime threw on " + rec.key);
    const bool ok = !take(failing, rec.key) && call();
    if (ok) {
      done(rec);
    } else if (!rec.line.empty()) {
      rec.line += " (failed)";
    }
    calls.push_back(std::move(rec));
    if (after_call) {
      const RecordedCall copy = calls.back();  // the hook may add calls
      after_call(copy);
    }
    return ok;
  }
  static bool take(std::map<std::string, int>& m, const std::string& key) {
    auto it = m.find(key);
    if (it == m.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
  }

  // FormSurface: the fake shows nothing; its boxes answer from the queue.
  void show(std::size_t, vantrexo::Shown, std::string_view) override {}
  void show_focus(std::size_t, vantrexo::FocusMove) override {}
  std::optional<std::int32_t> ask(const vantrexo::BoxQuestion& question) override {
    last_answer_ = vantrexo::box::ok;
    if ((question.style & vantrexo::box::buttons_mask) == vantrexo::box::buttons_yes_no) {
      if (answers.empty()) {
        ++unanswered;
        last_answer_ = vantrexo::box::no;
      } else {
        last_answer_ = answers.front();
        answers.pop_front();
      }
    }
    return last_answer_;
  }
  std::optional<std::string> call_form(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void repaint(std::size_t) override {}
  void failure_reported(int reason, std::string_view what) override {
    calls.push_back({"failure",
                     "failure " + std::to_string(reason) + " \"" + std::string(what) + "\"",
                     {},
                     {}});
  }

  std::int32_t last_answer_ = 0;
};

}  // namespace dravel::testing

#endif  // TESTING_RECORDING_FORM_H_
