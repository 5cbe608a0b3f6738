// The Qt form runtime: runs a form program in a window. It builds the form
// from its module description with Qt Widgets and is the window's face of a
// FormSession, which holds the form's rules (platform/form/form_session.h):
// it hands the session the operator's keys, clicks, typing and focus moves,
// and shows what the session tells it. Of its own it keeps:
//
// - While a routing call runs, the window still paints (a refresh lets paint
//   and expose requests through), but input aimed at it is dropped, never
//   held back for later: a click during a run does not start the next one.
//   Closing the window is refused until the run has finished. Once a run lets
//   the window paint, the cursor is busy until it has finished, except while
//   a box or another form waits for the operator.
// - Focus moves are the session's only inside the form: a box, the lookup
//   form or another window taking or giving back activation moves nothing.
// - Boxes answer 1 (OK), 6 (Yes) and 7 (No); their title is the form's.
// - When a box or a called form closes, the form is activated again and its
//   focused control has the keyboard, with or without a window manager.
// - The window opens at the form's stored position where it fits the
//   screen, frame included, and as near to it as it fits elsewhere.
//
// The form loads its fonts and wears its own style, palette and fonts, on
// its window, its controls and its boxes, so it looks the same in a program
// whose application set up nothing (prepare_application() is not needed).
//
// Threading: the GUI thread of the process's QApplication; the program runs
// on it, one event at a time.
#ifndef PLATFORM_QT_QT_FORM_RUNTIME_H_
#define PLATFORM_QT_QT_FORM_RUNTIME_H_

#include <QPointer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/form/form_session.h"
#include "platform/form/module_description.h"

class QEventLoop;
class QObject;
class QWidget;

namespace vantrexo::qt {

// Runs the form `form_name` of another module, modal over `parent`; returns
// an error text when it cannot, nothing when the form ran and was closed.
using CallFormHandler = std::function<std::optional<std::string>(
    std::string_view form_name, std::string_view module_file, QWidget* parent)>;

// The handler until a module loader is given: every module is missing.
std::optional<std::string> no_modules(std::string_view form_name, std::string_view module_file,
                                      QWidget* parent);

class QtFormRuntime final : private FormSurface, public FormSession {
 public:
  // `diagnostics` receives the failure reports. Builds the form, not shown.
  QtFormRuntime(const ModuleDescription& module, std::ostream& diagnostics);
  ~QtFormRuntime() override;
  QtFormRuntime(const QtFormRuntime&) = delete;
  QtFormRuntime& operator=(const QtFormRuntime&) = delete;

  void set_call_form_handler(CallFormHandler handler);

  // open() (the session's) shows the form with the focus in its first tab
  // stop and raises the form-opened event; the form then lives on in the
  // application's event loop. run() is open(), then the event loop until
  // the form has ended; it returns the runner's result, 0.
  int run(const RoutingEntry& entry);
  // Runs the event loop until the form has ended, its closed event
  // included; returns at once when it has. Waits may nest: the form's end
  // ends them all.
  void wait_until_closed();
  // Called once, when the form has ended.
  void on_closed(std::function<void()> handler);

  // The window and its controls by the designer's names (tests, screenshot).
  QWidget* window() const;
  QWidget* widget(std::string_view control_name) const;

 private:
  class FormWindow;
  class InputGuard;

  void build();
  QWidget* build_control(const ControlDescription& d, QWidget* parent);
  QWidget* container_of(const ControlDescription& d) const;
  std::optional<std::size_t> find_widget(const QObject* widget) const;
  // Moves the window to its stored position where it fits the screen, and
  // as near to it as it fits elsewhere.
  void fit_on_screen();
  // After a box or another module's form: the form active again, the
  // keyboard in its focused control.
  void take_back_activation();
  // The busy cursor on (while a run lets the window paint and drops input)
  // or off (the run has finished, or waits for the operator in a box).
  void show_busy(bool busy);
  QString form_title() const;

  // The operator, through the input guard: whether the form took the event.
  bool key_pressed(int key, int modifiers);
  bool key_released(int key, int modifiers, bool auto_repeat);
  bool mouse_on(std::size_t control, bool press);
  void focus_arrived(QWidget* now);

  // FormSurface. The widgets show what the session holds:
  void show_form() override;
  void show(std::size_t control, Shown what, std::string_view cp1252) override;
  void show_focus(std::size_t control, FocusMove how) override;
  void repaint(std::size_t control) override;
  // Modal windows, with the normal cursor, the form active again after them:
  std::optional<std::int32_t> ask(const BoxQuestion& question) override;
  std::optional<std::string> call_form(std::string_view form_name,
                                       std::string_view module_file) override;
  // The window hidden and its waits ended; the busy cursor off after a run:
  void run_ended() override;
  void events_done() override;

  CallFormHandler call_form_handler_ = no_modules;

  std::unique_ptr<FormWindow> window_;
  std::unique_ptr<InputGuard> guard_;
  std::vector<QPointer<QWidget>> widgets_;    // by the session's numbers; [0] the window
  std::optional<std::size_t> mouse_pressed_;  // a control without a click of its own

  std::vector<QEventLoop*> loops_;  // the waits for the form's end, innermost last
  std::function<void()> on_closed_;
  std::chrono::steady_clock::time_point last_pump_{};
  bool busy_cursor_ = false;  // the application's override cursor is ours
};

}  // namespace vantrexo::qt

#endif  // PLATFORM_QT_QT_FORM_RUNTIME_H_
