#include "platform/qt/form_instance.h"

#include <QWidget>
#include <QWindow>
#include <stdexcept>

namespace vantrexo::qt {

FormInstance::FormInstance(const ModuleDescription& module, const ProgramFactory& make_program,
                           CallFormHandler call_form, std::ostream& diagnostics, QWidget* parent)
    : runtime_(std::make_unique<QtFormRuntime>(module, diagnostics)), parent_(parent) {
  runtime_->set_call_form_handler(std::move(call_form));
  program_ = make_program(*runtime_);
  if (!program_) throw std::runtime_error("the form program could not be made");
}

FormInstance::~FormInstance() {
  // The closed event runs while the program is still there to close its
  // files; the program goes before the window it was built on.
  if (opened_ && !runtime_->closed() && !runtime_->running()) runtime_->request_close();
  program_.reset();
  runtime_.reset();
}

FormInstance::Refusal FormInstance::run() {
  if (runtime_->closed()) return Refusal::ended;
  show(false);
  runtime_->wait_until_closed();
  return Refusal::none;
}

FormInstance::Refusal FormInstance::do_modal() {
  if (runtime_->closed()) return Refusal::ended;
  if (modal_waits_ > 0) return Refusal::already_modal;
  show(true);
  ++modal_waits_;
  runtime_->wait_until_closed();
  --modal_waits_;
  return Refusal::none;
}

FormInstance::Refusal FormInstance::activate() {
  if (runtime_->closed()) return Refusal::ended;
  show(false);
  return Refusal::none;
}

void FormInstance::deactivate() {
  if (!runtime_->closed()) runtime_->window()->hide();
}

void FormInstance::set_enabled(bool enabled) { runtime_->window()->setEnabled(enabled); }

bool FormInstance::enabled() const { return runtime_->window()->isEnabled(); }

void FormInstance::show(bool modal) {
  QWidget* window = runtime_->window();
  // Qt takes a window's modality when the window is shown. A modal form
  // stays modal until it ends.
  if (modal && window->windowModality() != Qt::ApplicationModal) {
    if (window->isVisible()) window->hide();
    window->setWindowModality(Qt::ApplicationModal);
  }
  // Over the caller's window: the desktop keeps the form in front of it.
  if (!parent_.isNull()) {
    window->winId();
    QWidget* owner = parent_->window();
    owner->winId();
    if (window->windowHandle() != nullptr && owner != window) {
      window->windowHandle()->setTransientParent(owner->windowHandle());
    }
  }
  if (!opened_) {
    opened_ = true;
    runtime_->open(program_->entry());
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace vantrexo::qt
