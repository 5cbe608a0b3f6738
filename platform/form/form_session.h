// A form program's run in a form runtime, without a toolkit: the one place
// that holds the form's rules, for every face the runtime has (the Qt
// window, the scripted runtime, the programs' test fake). A face is a
// FormSurface: it shows what the session tells it and hands it what the
// operator does; the session keeps the controls' texts, the focus and the
// routing of events, and carries out what the program asks (FormServices).
//
// The rules:
// - Controls: 0 is the form, then the description's controls in order. A
//   control is enabled when it and every container holding it are. Text
//   boxes and command buttons that are enabled take the focus; the tab
//   stops among them, in their tab order, are what Tab cycles through.
// - Texts are Windows-1252, held without trailing spaces. A control with a
//   format (a text box, a display field) holds at most its format's width,
//   whoever sets it; get_text fills the text out with spaces to 256. An
//   image shows no text.
// - Events are routed one at a time. Focus events are raised only for focus
//   moves inside the form: a move the program asks for inside an event
//   (set focus) is shown at once and its lost-focus and got-focus events
//   follow when that event has finished; the form opens with the focus in
//   its first tab stop and raises no focus event for it.
// - A key pressed is first a key-down of the form; the code the program
//   leaves in the key block then acts: 9 moves to the next tab stop (with
//   Shift the previous), 13 on a focused command button clicks it at once,
//   32 on a focused command button clicks it when the key is released (and
//   the button still has the focus), an unchanged code is the focused
//   control's own, and a changed one is dropped.
// - A click on an enabled control raises its click event; a control that
//   takes the focus gets it first. Disabled controls take no click.
// - What the operator does while an event is being handled is dropped.
// - Closing: a close the program (or the host, request_close()) asks for
//   while an event is under way closes the form when that event has
//   finished, before any event still pending; the operator's close is
//   refused while an event is under way. The form-closed event is routed
//   once, and nothing after it.
// - Ending a run: the form ends when it has closed, or when its run is
//   stopped (stop()): no event is raised after that, the form-closed event
//   included, and every later call of the program fails without a report.
// - Boxes offer OK, or Yes and No; another style fails.
//   A box that gets no answer, or whose wait ended the run, fails and
//   leaves No in the result slot.
// - A failed call is reported on the diagnostics stream in one line, with
//   the reason when the session or the face knows it.
//
// Threading: the runtime's one user-interface thread. A face may hand the
// session the operator's input from inside a modal box; it is dropped.
#ifndef PLATFORM_FORM_FORM_SESSION_H_
#define PLATFORM_FORM_FORM_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/form/form_services.h"
#include "platform/form/module_description.h"

namespace vantrexo {

// Which of a control's texts the program set.
enum class Shown { text, caption };
// Why the focus moves, for a face whose controls care (a text box selects
// its text when Tab brings the focus).
enum class FocusMove { tab, back_tab, other };

struct BoxQuestion {
  std::string_view text;  // Windows-1252, without trailing spaces
  std::int32_t style = 0;
};

// What a face of the runtime does for its session. Controls are numbered as
// the session numbers them.
class FormSurface {
 public:
  virtual ~FormSurface() = default;

  // The form with its focus set is about to raise its opened event.
  virtual void show_form() {}
  virtual void show(std::size_t control, Shown what, std::string_view cp1252) = 0;
  virtual void show_focus(std::size_t control, FocusMove how) = 0;
  // The operator's answer (box::ok, box::yes, box::no); nothing when there
  // is no one to answer. The style's buttons are OK or Yes and No.
  virtual std::optional<std::int32_t> ask(const BoxQuestion& question) = 0;
  // Runs the form of another module modally: nothing when it ran and was
  // closed, else why it could not (which may be left empty).
  virtual std::optional<std::string> call_form(std::string_view form_name,
                                               std::string_view module_file) = 0;
  // The control is repainted now.
  virtual void repaint(std::size_t control) = 0;
  // The form is closing: its closed event comes next.
  virtual void form_closing() {}
  // The form has ended (closed, or its run stopped).
  virtual void run_ended() {}
  // The outermost routing call has returned.
  virtual void events_done() {}
  virtual void failure_reported(int /*reason*/, std::string_view /*what*/) {}
};

class FormSession : public FormServices {
 public:
  // `surface` and `diagnostics` must outlive the session; the surface is
  // not called before open() or one of the calls below.
  FormSession(const ModuleDescription& module, FormSurface& surface, std::ostream& diagnostics);
  FormSession(const FormSession&) = delete;
  FormSession& operator=(const FormSession&) = delete;

  // The controls.
  std::size_t size() const { return controls_.size(); }
  const ControlDescription& description(std::size_t control) const;
  std::optional<std::size_t> find(std::string_view name) const;
  std::optional<std::size_t> find(ObjectRef object) const;
  bool enabled(std::size_t control) const { return controls_[control].enabled; }
  bool focusable(std::size_t control) const;
  const std::vector<std::size_t>& tab_order() const { return tab_order_; }
  const ModuleDescription& module() const { return module_; }

  // What the form shows (Windows-1252, without trailing spaces); empty for
  // a name the form does not have.
  std::string text_of(std::string_view name) const;
  std::string_view text(std::size_t control) const { return controls_[control].text; }
  std::optional<std::size_t> focus() const { return focus_; }
  // The name of the control with the focus, empty when none.
  std::string_view focused() const;

  // The run. open() puts the focus in the first tab stop, shows the form
  // and raises the form-opened event; call it once. `entry` must outlive
  // the session.
  void open(const RoutingEntry& entry);
  bool opened() const { return entry_ != nullptr; }
  // A routing call is under way (the program is inside an event).
  bool running() const { return depth_ > 0; }
  bool closing() const { return closing_; }
  // The form has ended: closed, or its run stopped.
  bool closed() const { return closed_ || stopped_; }
  bool stopped() const { return stopped_; }
  // Operator input is taken now: the form is open, idle and not ending.
  bool accepting_input() const;

  // Closes the form, its closed event included; while an event is under
  // way, once it has finished. Nothing when the form has ended or was never
  // opened.
  void request_close();
  // The operator closes the form: refused (false) while an event is under
  // way or the form is closing; true once it has ended.
  bool close_by_operator();
  // Ends the run here, without the closed event.
  void stop();

  // The operator. key_down() returns whether the form took the key (false:
  // the focused control's own); key_up() whether it was the release of a
  // key the form took.
  bool key_down(std::int16_t code, std::int16_t shift);
  bool key_up(std::int16_t code);
  // The command button a Space held down will click on release.
  std::optional<std::size_t> pressed() const { return pressed_; }
  void click(std::size_t control);
  // The operator's text in a text box, held as the program's is.
  void typed(std::size_t control, std::string_view cp1252);
  // The operator moved the focus inside the form (a face whose controls
  // take the focus themselves, on a mouse press).
  void focus_moved(std::size_t control);

  // FormServices.
  bool key_event_fill(const EventParams& params, KeyEventBlock& block) override;
  bool key_event_copy_back(EventParams& params, const KeyEventBlock& block,
                           CopyBackArea& copy_back) override;
  bool get_text(ObjectRef control, std::span<char, kControlTextWidth> text) override;
  bool set_text(ObjectRef control, std::span<const char, kControlTextWidth> text) override;
  bool invoke_by_id(Invocation& call) override;
  void report_failure(int reason, std::string_view what) override;

 protected:
  // Holds `text` as the control's text, past its width too: a test fake's
  // way of handing the program what a runtime could hand it.
  void hold_text(std::size_t control, std::string text) {
    controls_[control].text = std::move(text);
  }

 private:
  struct Control {
    const ControlDescription* description;
    std::string text;  // Windows-1252, without trailing spaces
    bool enabled;      // its own state and that of every container
  };
  struct PendingEvent {
    std::size_t control;
    std::int32_t event;
  };

  // Routes one event and then, outside any other, what it left pending:
  // focus events asked for inside it, then the close.
  void raise(std::size_t control, std::int32_t event, EventParams* params = nullptr,
             CopyBackArea* copy_back = nullptr, KeyEventBlock* block = nullptr);
  void route(std::size_t control, std::int32_t event, EventParams* params, CopyBackArea* copy_back,
             KeyEventBlock* block);
  // Moves the focus and raises lost focus then got focus, or leaves them
  // pending while an event is under way; `show` tells the surface.
  void move_focus(std::size_t to, FocusMove how, bool show = true);
  void close_form();
  std::optional<std::size_t> next_tab_stop(std::size_t from, bool backwards) const;

  // The calls of the program: begin() clears the last reason and says
  // whether the run still takes calls; fail() keeps the reason.
  bool begin();
  bool fail(std::string why);
  // `text` as a control holds it: without trailing spaces, at most its
  // format's width.
  std::string held(std::size_t control, std::string_view text) const;
  bool show_text(std::size_t control, Shown what, std::string_view text);
  bool ask_box(Invocation& call);
  bool call_other_form(Invocation& call);
  bool focus_on(std::size_t control);

  const ModuleDescription& module_;
  FormSurface& surface_;
  std::ostream& diagnostics_;
  ObjectTable objects_;
  const RoutingEntry* entry_ = nullptr;

  std::vector<Control> controls_;
  std::vector<std::size_t> tab_order_;
  std::optional<std::size_t> focus_;
  std::optional<std::size_t> pressed_;
  std::string why_;  // why the last call failed, for its report

  int depth_ = 0;  // routing calls under way
  std::deque<PendingEvent> pending_;
  bool close_requested_ = false;
  bool closing_ = false;  // the form-closed event is under way
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace vantrexo

#endif  // PLATFORM_FORM_FORM_SESSION_H_
