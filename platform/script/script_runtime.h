// The scripted form runtime: runs a form program without a display. It builds
// the form from its module description, takes the operator's actions from a
// script (one command a line) and writes a transcript, one line per thing the
// operator would have seen. dravel-script is a thin main over this class;
// tests run it in-process on string streams.
//
// Script commands:
//   type TEXT          the focused text box's text becomes TEXT (UTF-8, cut
//                      to the box's maximum length); nothing on a button
//   type "TEXT"        the same with TEXT quoted as the transcript quotes
//                      texts: \\ a backslash, \" a double quote, \xHH the
//                      Windows-1252 byte HH (any byte: NUL, TAB, CR, LF, ESC,
//                      0x80-0xFF); leading and trailing spaces are kept
//   key CODE [SHIFT]   a key pressed and released: a key-down on the form
//                      (Windows key code, modifier state 1 Shift, 2 Ctrl,
//                      4 Alt); afterwards the code left in the key block
//                      acts: 9 moves the focus to the next tab stop (with
//                      Shift to the previous), 13 on a focused command button
//                      clicks it, and 32 clicks it on the release
//   click CONTROL      a mouse click: a tab stop without the focus gets it
//                      first (lost focus, got focus), then the click event;
//                      disabled controls take no click
//   answer N ...       answers (6 Yes, 7 No) for the next Yes/No boxes
//   lookup CODE|none|fail
//                      what the lookup component does at the next call of
//                      its form: leave CODE in LK-CODIGO, leave LK-CODIGO
//                      alone, or fail to load
//   close              the operator closes the form; so does end of input
// Empty lines and lines starting with '#' are ignored.
//
// Transcript lines (texts as UTF-8, trailing spaces removed; '"' and '\'
// escaped with a backslash, and control bytes (0x00-0x1F, 0x7F and the five
// bytes Windows-1252 leaves undefined) as \xHH, so that a quoted text is
// also a `type "TEXT"` argument):
//   focus CONTROL, text CONTROL "TEXT", caption CONTROL "TEXT",
//   refresh CONTROL, msgbox STYLE "TEXT" -> ANSWER, call "FORM" "MODULE",
//   failure REASON "WHAT", close
//
// The form's rules (focus events, the key that acts after the key-down, the
// close) are the session's (platform/form/form_session.h); this runtime is
// its face for a script. An OK box is answered 1; a Yes/No box with no
// answer queued stops the run (exit status 3): the box fails as if answered
// No, every later form call fails silently, and no further event is raised.
//
// Threading: one thread; the runtime and the program it drives run on the
// thread that calls run().
#ifndef PLATFORM_SCRIPT_SCRIPT_RUNTIME_H_
#define PLATFORM_SCRIPT_SCRIPT_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/form/form_session.h"
#include "platform/form/module_description.h"
#include "platform/script/lookup_stand_in.h"
#include "platform/shared_areas.h"

namespace vantrexo::script {

// Exit statuses of a run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitScriptError = 2;
inline constexpr int kExitNoAnswer = 3;

class ScriptRuntime final : private FormSurface, public FormSession {
 public:
  // `transcript` gets the transcript, `diagnostics` the failure reports and
  // the reasons a run stopped. All must outlive the runtime.
  ScriptRuntime(const ModuleDescription& module, SharedAreaRegistry& areas,
                std::ostream& transcript, std::ostream& diagnostics);
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Opens the form, runs the script against the program's routing entry and
  // returns the exit status. Call once.
  int run(const RoutingEntry& entry, std::istream& script);

 private:
  class ScriptError;

  // Script commands; each throws ScriptError on a line it cannot read.
  void run_line(std::string_view line);
  void do_type(std::string_view text);
  void do_key(std::string_view arguments);
  void do_click(std::string_view name);
  void do_answer(std::string_view arguments);
  void do_lookup(std::string_view argument);

  // FormSurface: the transcript's lines.
  void show(std::size_t control, Shown what, std::string_view cp1252) override;
  void show_focus(std::size_t control, FocusMove how) override;
  std::optional<std::int32_t> ask(const BoxQuestion& question) override;
  std::optional<std::string> call_form(std::string_view form_name,
                                       std::string_view module_file) override;
  void repaint(std::size_t control) override;
  void form_closing() override;
  void failure_reported(int reason, std::string_view what) override;

  std::string_view name(std::size_t control) const { return description(control).name; }
  void line(std::string_view text);
  static std::string quoted(std::string_view cp1252);
  // The Windows-1252 bytes of a quoted text ("..." with \\, \" and \xHH),
  // nothing when it is malformed.
  static std::optional<std::string> unquoted(std::string_view text);

  SharedAreaRegistry& areas_;
  std::ostream& transcript_;
  std::ostream& diagnostics_;
  std::deque<std::int32_t> answers_;
  LookupStandIn lookup_;
  std::size_t line_number_ = 0;
};

}  // namespace vantrexo::script

#endif  // PLATFORM_SCRIPT_SCRIPT_RUNTIME_H_
