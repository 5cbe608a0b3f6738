// One instance of a form program in its window, as a program's executable
// runs it and as its module offers it to other programs: the Qt form runtime
// with the form built and the program that answers its routing calls.
//
// The form is opened (shown, form-opened event) by the first run(),
// do_modal() or activate(); it ends, once, when the operator or the program
// closes it, and its closed event runs then. An instance whose form has
// ended cannot be shown again. Destroying an instance whose form is open
// closes the form first, closed event included, so that the program closes
// what it holds open.
//
// Threading: the GUI thread of the process's QApplication.
#ifndef PLATFORM_QT_FORM_INSTANCE_H_
#define PLATFORM_QT_FORM_INSTANCE_H_

#include <QPointer>
#include <functional>
#include <iosfwd>
#include <memory>

#include "platform/form/form_services.h"
#include "platform/form/module_description.h"
#include "platform/qt/qt_form_runtime.h"

class QWidget;

namespace vantrexo::qt {

// A form program as its window holds it: the routing entry and whatever
// the program keeps for the run. Ended before the window.
class FormProgram {
 public:
  virtual ~FormProgram() = default;
  // Valid as long as the program.
  virtual const RoutingEntry& entry() = 0;
};

// Makes the program on the form's services; may throw when it cannot start.
using ProgramFactory = std::function<std::unique_ptr<FormProgram>(FormServices& form)>;

class FormInstance {
 public:
  // Builds the form (not shown) over `parent` (null for none) and the
  // program on it. Throws when either cannot be made.
  FormInstance(const ModuleDescription& module, const ProgramFactory& make_program,
               CallFormHandler call_form, std::ostream& diagnostics, QWidget* parent);
  ~FormInstance();
  FormInstance(const FormInstance&) = delete;
  FormInstance& operator=(const FormInstance&) = delete;

  // Why an operation was refused.
  enum class Refusal { none, ended, already_modal };

  // The form as an executable runs it: shown, not modal; returns when it
  // has ended.
  Refusal run();
  // Shows the form modal over the application (its parent window in front)
  // and returns once it has ended and its closed event has run. A form
  // already shown by activate() becomes modal.
  Refusal do_modal();
  // Shows the form and brings it to the front; returns at once.
  Refusal activate();
  // Hides the form; it stays open.
  void deactivate();
  void set_enabled(bool enabled);
  bool enabled() const;

  bool opened() const { return opened_; }
  bool ended() const { return runtime_->closed(); }
  bool modal_waits() const { return modal_waits_ > 0; }
  // The program is inside an event.
  bool running() const { return runtime_->running(); }
  // Closes the form as the operator does; while the program is inside an
  // event, once that event has finished.
  void request_close() { runtime_->request_close(); }
  // Called once, when the form has ended and its closed event has run.
  void on_ended(std::function<void()> handler) { runtime_->on_closed(std::move(handler)); }

  QtFormRuntime& runtime() { return *runtime_; }

 private:
  void show(bool modal);

  std::unique_ptr<QtFormRuntime> runtime_;
  std::unique_ptr<FormProgram> program_;
  QPointer<QWidget> parent_;
  bool opened_ = false;
  int modal_waits_ = 0;
};

}  // namespace vantrexo::qt

#endif  // PLATFORM_QT_FORM_INSTANCE_H_
