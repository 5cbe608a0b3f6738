// The form's rules, each once, against the session alone: a small made-up
// form, a surface that writes down what it is told, and a stand-in program
// that records every event it is given and does what a test asks of the
// form.
#include "platform/form/form_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vantrexo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A form with a code box, two buttons, a display field, a disabled band
// holding a button, a picture and a frame.
constexpr std::int32_t kForm = 0x100, kCode = 0x101, kOk = 0x102, kFind = 0x103, kShown = 0x104,
                       kBand = 0x105, kInside = 0x106, kPicture = 0x107, kFrame = 0x108;
const ControlDescription kControls[] = {
    {.kind = ControlKind::text_box,
     .name = "Code",
     .object_id = kCode,
     .max_length = 3,
     .tab_index = 0,
     .tab_stop = true,
     .table_position = 1},
    {.kind = ControlKind::command_button,
     .name = "Ok",
     .object_id = kOk,
     .text = "Ok",
     .tab_index = 1,
     .tab_stop = true,
     .table_position = 2},
    {.kind = ControlKind::command_button,
     .name = "Find",
     .object_id = kFind,
     .tab_index = 3,
     .tab_stop = true,
     .table_position = 3},
    {.kind = ControlKind::static_text,
     .name = "Shown",
     .object_id = kShown,
     .max_length = 5,
     .tab_index = 2,
     .table_position = 4},
    {.kind = ControlKind::frame,
     .name = "Band",
     .object_id = kBand,
     .enabled = false,
     .table_position = 5},
    {.kind = ControlKind::command_button,
     .name = "Inside",
     .object_id = kInside,
     .container = kBand,
     .tab_index = 4,
     .tab_stop = true,
     .table_position = 6},
    {.kind = ControlKind::image, .name = "Picture", .object_id = kPicture, .table_position = 7},
    {.kind = ControlKind::frame, .name = "Frame", .object_id = kFrame, .table_position = 8},
};
ModuleDescription made_up_module() {
  ModuleDescription m;
  m.module_name = "FORM";
  m.form = {.kind = ControlKind::form,
            .name = "FORM",
            .object_id = kForm,
            .text = "Title",
            .table_position = 0};
  m.controls = kControls;
  return m;
}
const ModuleDescription kModule = made_up_module();

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  s.resize(width, ' ');
  return s;
}

// Writes down what the session tells it; boxes take the queued answers.
class TestSurface final : public FormSurface {
 public:
  std::vector<std::string> lines;
  std::deque<std::int32_t> answers;
  std::optional<std::string> call_error;
  std::function<void()> on_unanswered;  // before an unanswered box returns

  void show(std::size_t control, Shown what, std::string_view text) override {
    lines.push_back((what == Shown::text ? "text " : "caption ") + name(control) + " \"" +
                    std::string(text) + "\"");
  }
  void show_focus(std::size_t control, FocusMove) override {
    lines.push_back("focus " + name(control));
  }
  std::optional<std::int32_t> ask(const BoxQuestion& question) override {
    lines.push_back("box " + std::to_string(question.style) + " \"" + std::string(question.text) +
                    "\"");
    if ((question.style & box::buttons_mask) == box::buttons_ok) return box::ok;
    if (answers.empty()) {
      if (on_unanswered) on_unanswered();
      return std::nullopt;
    }
    const std::int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> call_form(std::string_view form, std::string_view module) override {
    lines.push_back("call " + std::string(form) + " " + std::string(module));
    return call_error;
  }
  void repaint(std::size_t control) override { lines.push_back("repaint " + name(control)); }
  void form_closing() override { lines.push_back("closing"); }
  void run_ended() override { lines.push_back("ended"); }

 private:
  std::string name(std::size_t control) const {
    return control == 0 ? "FORM" : std::string(kControls[control - 1].name);
  }
};

class FormSessionTest : public ::testing::Test {
 protected:
  // A session of its own, opened: what opening did is forgotten.
  void open() {
    fresh();
    session_->open(entry_);
    surface_.lines.clear();
    events_.clear();
  }
  void fresh() {
    session_.emplace(kModule, surface_, diagnostics_);
    surface_.lines.clear();
    events_.clear();
  }
  FormSession& session() { return *session_; }
  std::size_t at(std::string_view name) const { return *session_->find(name); }

  // An invocation of `member` on the object with id `object`.
  bool invoke(std::int32_t object, std::int64_t member, std::vector<InvokeArgument> arguments = {},
              InvokeKind kind = InvokeKind::method, std::int32_t* result = nullptr) {
    Invocation call{.object = static_cast<ObjectRef>(object),
                    .member = member,
                    .kind = kind,
                    .result_type = result != nullptr ? kResultInteger : kResultNone,
                    .result = result,
                    .arguments = std::move(arguments)};
    return session_->invoke_by_id(call);
  }
  bool set_text(std::int32_t object, std::string_view text) {
    const std::string t = padded(text, kControlTextWidth);
    return session_->set_text(static_cast<ObjectRef>(object),
                              std::span<const char, kControlTextWidth>(t.data(), t.size()));
  }
  std::optional<std::string> get_text(std::int32_t object) {
    std::string t(kControlTextWidth, '?');
    if (!session_->get_text(static_cast<ObjectRef>(object),
                            std::span<char, kControlTextWidth>(t.data(), t.size()))) {
      return std::nullopt;
    }
    return t;
  }
  // A box with that style; its result, -1 when none was left.
  std::int32_t box(std::int32_t style, bool* ok = nullptr) {
    std::int32_t result = -1;
    const bool done = invoke(kForm, member_id::message_box,
                             {{arg_type::text_first, padded("Sure?", kArgumentTextWidth), 0},
                              {arg_type::integer, {}, style}},
                             InvokeKind::method, &result);
    if (ok != nullptr) *ok = done;
    return result;
  }

  TestSurface surface_;
  std::ostringstream diagnostics_;
  std::optional<FormSession> session_{std::in_place, kModule, surface_, diagnostics_};
  std::vector<std::string> events_;
  // The key code the program leaves for a key code pressed.
  std::map<std::int16_t, std::int16_t> turn_key_;
  // Extra work per "event Control", run after the event is recorded.
  std::map<std::string, std::function<void()>> on_;
  RoutingEntry entry_ = [this](const ObjectTable& objects, std::int32_t object_id,
                               std::int32_t event, EventParams* params, CopyBackArea* copy_back,
                               KeyEventBlock* block) {
    EXPECT_EQ(objects[1], static_cast<ObjectRef>(kCode));
    std::string line = event_name(event) + " " + std::string(kModule.find(object_id)->name);
    if (event == event_id::form_key_down) {
      block->descriptor = kKeyBlockDescriptor;
      EXPECT_TRUE(session_->key_event_fill(*params, *block));
      line = event_name(event) + " " + std::to_string(block->key_code);
      if (const auto it = turn_key_.find(block->key_code); it != turn_key_.end()) {
        block->key_code = it->second;
      }
      EXPECT_TRUE(session_->key_event_copy_back(*params, *block, *copy_back));
      EXPECT_TRUE(copy_back->filled);
    }
    events_.push_back(line);
    if (const auto it = on_.find(line); it != on_.end()) it->second();
  };
};

TEST_F(FormSessionTest, OpensInTheFirstTabStopAndTabCyclesTheEnabledTabStops) {
  session().open(entry_);
  EXPECT_THAT(surface_.lines, ElementsAre("focus Code"));
  EXPECT_THAT(events_, ElementsAre("opened FORM"));  // no focus event for the first focus
  events_.clear();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(session().key_down(key::tab, 0));
  EXPECT_TRUE(session().key_down(key::tab, modifier::shift | modifier::ctrl));
  // The display field is no tab stop, and the band's button is disabled.
  EXPECT_THAT(events_, ElementsAre("key 9", "lost Code", "got Ok",    //
                                   "key 9", "lost Ok", "got Find",    //
                                   "key 9", "lost Find", "got Code",  //
                                   "key 9", "lost Code", "got Find"));
  EXPECT_EQ(session().focused(), "Find");
}

// After the key-down the code the program left acts; whether the form took
// the key tells a face whether the focused control still gets it.
TEST_F(FormSessionTest, TheKeyCodeTheProgramLeavesActs) {
  struct Case {
    const char* what;
    const char* focus;
    std::int16_t pressed;
    std::int16_t left;  // by the program
    bool taken;
    std::vector<std::string> after_down;  // events after the key-down's own
    std::vector<std::string> after_up;
  };
  const Case cases[] = {
      {"a key left alone is the control's own", "Code", 65, 65, false, {}, {}},
      {"a key changed to another is dropped", "Code", 65, 66, true, {}, {}},
      {"Enter left alone in a text box", "Code", key::enter, key::enter, false, {}, {}},
      {"Enter made Tab moves on", "Code", key::enter, key::tab, true, {"lost Code", "got Ok"}, {}},
      {"Enter on a button clicks it at once", "Ok", key::enter, key::enter, true, {"click Ok"}, {}},
      {"Space on a button clicks it on release",
       "Ok",
       key::space,
       key::space,
       true,
       {},
       {"click Ok"}},
      {"Space made Enter on a button clicks at once",
       "Find",
       key::space,
       key::enter,
       true,
       {"click Find"},
       {}},
      {"Space in a text box is its own", "Code", key::space, key::space, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    session().focus_moved(at(c.focus));
    turn_key_ = {{c.pressed, c.left}};
    events_.clear();
    EXPECT_EQ(session().key_down(c.pressed, 0), c.taken);
    ASSERT_FALSE(events_.empty());
    events_.erase(events_.begin());
    EXPECT_EQ(events_, c.after_down);
    events_.clear();
    session().key_up(c.pressed);
    EXPECT_EQ(events_, c.after_up);
  }
}

// Space clicks only the button it was pressed on, and only if it still has
// the focus when the key comes up.
TEST_F(FormSessionTest, SpaceReleasedAfterTheFocusMovedClicksNothing) {
  open();
  session().focus_moved(at("Ok"));
  EXPECT_TRUE(session().key_down(key::space, 0));
  EXPECT_EQ(session().pressed(), at("Ok"));
  session().focus_moved(at("Find"));
  events_.clear();
  EXPECT_TRUE(session().key_up(key::space));
  EXPECT_FALSE(session().key_up(key::space));  // once
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(FormSessionTest, AClickOnAnEnabledControlGivesATabStopTheFocusFirst) {
  open();
  for (const char* name : {"Ok", "Ok", "Shown", "Frame", "FORM", "Band", "Inside", "Picture"}) {
    session().click(at(name));
  }
  EXPECT_THAT(events_, ElementsAre("lost Code", "got Ok", "click Ok", "click Ok", "click Shown",
                                   "click Frame", "click FORM", "click Picture"));
  EXPECT_EQ(session().focused(), "Ok");
}

// The operator's input while an event is handled (a face that hands it on
// from inside a box) is dropped, not held for later.
TEST_F(FormSessionTest, InputDuringAnEventIsDropped) {
  open();
  on_["click Ok"] = [this] {
    session().click(at("Find"));
    EXPECT_TRUE(session().key_down(key::tab, 0));
    session().typed(at("Code"), "ABC");
    EXPECT_FALSE(session().close_by_operator());
    EXPECT_FALSE(session().accepting_input());
  };
  session().click(at("Ok"));
  EXPECT_THAT(events_, ElementsAre("lost Code", "got Ok", "click Ok"));
  EXPECT_EQ(session().text_of("Code"), "");
  EXPECT_TRUE(session().accepting_input());
}

// A move the program asks for inside an event is shown at once and its focus
// events follow the event; a close asked for follows it too, before any
// event still pending, and nothing comes after the closed event.
TEST_F(FormSessionTest, FocusAndCloseAskedForInsideAnEventFollowIt) {
  open();
  on_["click Find"] = [this] {
    EXPECT_TRUE(invoke(kCode, member_id::set_focus));
    EXPECT_EQ(session().focused(), "Code");
    events_.push_back("end of click");
  };
  on_["got Code"] = [this] {
    EXPECT_TRUE(invoke(kOk, member_id::set_focus));
    EXPECT_TRUE(invoke(kForm, member_id::close_form));
    EXPECT_FALSE(session().closed());
  };
  session().click(at("Find"));
  EXPECT_THAT(events_, ElementsAre("lost Code", "got Find", "click Find", "end of click",
                                   "lost Find", "got Code", "closed FORM"));
  EXPECT_THAT(surface_.lines,
              ElementsAre("focus Find", "focus Code", "focus Ok", "closing", "ended"));
  EXPECT_TRUE(session().closed());
  EXPECT_FALSE(session().stopped());
  events_.clear();
  session().click(at("Ok"));
  EXPECT_TRUE(session().close_by_operator());
  session().request_close();
  EXPECT_THAT(events_, IsEmpty());
}

// Outside any event (a program calling in from elsewhere) the move and its
// events happen at once.
TEST_F(FormSessionTest, SetFocusOutsideAnEventRaisesItsEventsAtOnce) {
  open();
  EXPECT_TRUE(invoke(kOk, member_id::set_focus));
  EXPECT_THAT(events_, ElementsAre("lost Code", "got Ok"));
  EXPECT_FALSE(invoke(kShown, member_id::set_focus));
  EXPECT_FALSE(invoke(kInside, member_id::set_focus));
  EXPECT_EQ(session().focused(), "Ok");
}

TEST_F(FormSessionTest, TheOperatorsCloseRoutesTheClosedEventOnce) {
  fresh();
  EXPECT_TRUE(session().close_by_operator());  // never opened: nothing to close
  EXPECT_THAT(events_, IsEmpty());
  open();
  EXPECT_TRUE(session().close_by_operator());
  EXPECT_TRUE(session().close_by_operator());
  EXPECT_THAT(events_, ElementsAre("closed FORM"));
  EXPECT_THAT(surface_.lines, ElementsAre("closing", "ended"));
}

// Stopping ends the run where it is: the box that stopped it fails as No,
// every later call fails without a report, and no event follows, the closed
// one included.
TEST_F(FormSessionTest, AStoppedRunRaisesNothingMoreAndEveryLaterCallFailsUnreported) {
  open();
  surface_.on_unanswered = [this] { session().stop(); };
  bool box_ok = true;
  std::int32_t answer = 0;
  bool later_ok = true;
  on_["click Ok"] = [&] {
    answer = box(box::question_yes_no, &box_ok);
    session().report_failure(16, "box");
    later_ok = set_text(kShown, "after") || invoke(kCode, member_id::set_focus) ||
               get_text(kCode).has_value();
    session().report_failure(16, "after");
    EXPECT_TRUE(invoke(kForm, member_id::close_form) == false);
  };
  session().click(at("Ok"));
  EXPECT_FALSE(box_ok);
  EXPECT_EQ(answer, box::no);
  EXPECT_FALSE(later_ok);
  EXPECT_THAT(events_, ElementsAre("lost Code", "got Ok", "click Ok"));
  EXPECT_THAT(surface_.lines, ElementsAre("focus Ok", "box 36 \"Sure?\"", "ended"));
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_TRUE(session().closed());
  EXPECT_TRUE(session().stopped());
  events_.clear();
  EXPECT_TRUE(session().close_by_operator());
  session().click(at("Find"));
  EXPECT_THAT(events_, IsEmpty());
}

// A control with a format holds at most its width, typed or set; trailing
// spaces are not held; get_text fills out to 256.
TEST_F(FormSessionTest, TextsAreHeldToTheirFormatsWidth) {
  open();
  struct Case {
    std::int32_t object;
    Shown how;
    std::string set;
    std::string held;
  };
  const Case cases[] = {
      {kCode, Shown::text, "ABCD", "ABC"},
      {kCode, Shown::text, "A  ", "A"},
      {kShown, Shown::text, "1234567", "12345"},
      {kShown, Shown::caption, "1234567", "12345"},
      {kFrame, Shown::caption, std::string(40, 'F') + "  ", std::string(40, 'F')},
      {kOk, Shown::caption, "Go", "Go"},
      {kForm, Shown::text, "Other title", "Other title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    surface_.lines.clear();
    const bool ok = c.how == Shown::text
                        ? set_text(c.object, c.set)
                        : invoke(c.object, member_id::caption,
                                 {{arg_type::text_first, padded(c.set, kArgumentTextWidth), 0}},
                                 InvokeKind::property_put);
    ASSERT_TRUE(ok);
    EXPECT_EQ(get_text(c.object), padded(c.held, kControlTextWidth));
    ASSERT_EQ(surface_.lines.size(), 1u);
    EXPECT_THAT(surface_.lines[0], ::testing::EndsWith(" \"" + c.held + "\""));
  }
  session().typed(at("Code"), "XYZW");
  EXPECT_EQ(session().text_of("Code"), "XYZ");
  session().typed(at("Ok"), "XYZ");  // a button takes no typing
  EXPECT_EQ(session().text_of("Ok"), "Go");
  EXPECT_FALSE(set_text(kPicture, "x"));  // a picture shows no text
  EXPECT_FALSE(get_text(0x999).has_value());
  EXPECT_THAT(events_, IsEmpty());
}

// What the form does not offer fails, and the report says why.
TEST_F(FormSessionTest, CallsTheFormDoesNotOfferFailAndTheReportSaysWhy) {
  open();
  const InvokeArgument text{arg_type::text_first, padded("x", kArgumentTextWidth), 0};
  struct Case {
    std::int32_t object;
    std::int64_t member;
    std::vector<InvokeArgument> arguments;
    InvokeKind kind;
    const char* why;
  };
  const Case cases[] = {
      {0x999, member_id::refresh, {}, InvokeKind::method, "no such object"},
      {kForm, 0x07000299, {}, InvokeKind::method, "no such member, or other arguments"},
      {kCode, member_id::close_form, {}, InvokeKind::method, "no such member, or other arguments"},
      {kFrame,
       member_id::caption,
       {text},
       InvokeKind::method,
       "no such member, or other arguments"},
      {kForm,
       member_id::message_box,
       {text, {arg_type::integer, {}, 3}},
       InvokeKind::method,
       "message box style 3 is not offered"},
      {kShown, member_id::set_focus, {}, InvokeKind::method, "the control cannot take the focus"},
      {kPicture,
       member_id::caption,
       {text},
       InvokeKind::property_put,
       "the control has no caption"},
  };
  for (const Case& c : cases) {
    diagnostics_.str("");
    EXPECT_FALSE(invoke(c.object, c.member, c.arguments, c.kind)) << c.why;
    session().report_failure(16, "call");
    EXPECT_EQ(diagnostics_.str(), std::string("FORM: failure 16: call: ") + c.why + "\n");
  }
  EXPECT_FALSE(session().closed());
  EXPECT_THAT(surface_.lines, IsEmpty());
}

TEST_F(FormSessionTest, BoxesTakeTheSurfacesAnswerAndOneWithoutAnAnswerFailsAsNo) {
  open();
  surface_.answers = {box::yes};
  EXPECT_EQ(box(box::exclamation_ok), box::ok);
  EXPECT_EQ(box(box::question_yes_no), box::yes);
  bool ok = true;
  EXPECT_EQ(box(box::question_yes_no, &ok), box::no);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(session().stopped());  // the surface ended nothing
}

TEST_F(FormSessionTest, ACalledFormsFailureIsReportedWithTheSurfacesReason) {
  open();
  const std::vector<InvokeArgument> names = {
      {arg_type::text_first, padded("Lookup", kArgumentTextWidth), 0},
      {arg_type::text_second, padded("Lookup.DLL", kArgumentTextWidth), 0}};
  std::int32_t result = -1;
  EXPECT_TRUE(invoke(kForm, member_id::call_form, names, InvokeKind::method, &result));
  EXPECT_EQ(result, 0);
  for (const std::string why : {"module Lookup.so not found", ""}) {
    surface_.call_error = why;
    diagnostics_.str("");
    EXPECT_FALSE(invoke(kForm, member_id::call_form, names));
    session().report_failure(16, "call form Lookup   ");
    EXPECT_EQ(diagnostics_.str(),
              "FORM: failure 16: call form Lookup" + (why.empty() ? "" : ": " + why) + "\n");
  }
  EXPECT_THAT(surface_.lines, ElementsAre("call Lookup Lookup.DLL", "call Lookup Lookup.DLL",
                                          "call Lookup Lookup.DLL"));
}

TEST_F(FormSessionTest, TheKeyBlockNeedsItsDescriptor) {
  open();
  EventParams params{13, 1};
  KeyEventBlock block;
  CopyBackArea copy_back;
  EXPECT_FALSE(session().key_event_fill(params, block));
  EXPECT_FALSE(session().key_event_copy_back(params, block, copy_back));
  EXPECT_FALSE(copy_back.filled);
}

// Nothing a routing entry throws unwinds through the session.
TEST_F(FormSessionTest, ARoutingEntryThatThrowsIsReportedAndTheRunGoesOn) {
  open();
  on_["click Ok"] = [] { throw std::runtime_error("program"); };
  session().click(at("Ok"));
  session().click(at("Find"));
  EXPECT_EQ(diagnostics_.str(), "FORM: routing entry failed\n");
  EXPECT_THAT(events_,
              ElementsAre("lost Code", "got Ok", "click Ok", "lost Ok", "got Find", "click Find"));
}

}  // namespace
}  // namespace vantrexo
