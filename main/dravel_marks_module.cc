// The module "DRAVEL_MARKS": the form class DRAVEL_MARKS, "Exclui Produtos
// por Marca", offered to other programs of the system (a menu, say) through
// the module interface: DoModal, Activate, Deactivate and Enabled. The form
// runs on the caller's Qt application, reads the caller's L-LINK (the
// operator's name in LK-USUARIO) through the process's shared-area registry
// and finds its data files where the environment names them (a database,
// or the files under the drive: platform/files/store_location.h).
//
// Every operation answers on the GUI thread only, and nothing thrown leaves
// through the C entry. An instance destroyed while the form is inside an
// event or a DoModal waits for it is ended once that has finished: the form
// closes (its closed event closes the files) and then the instance goes.
#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

#include "main/dravel_marks_window.h"
#include "platform/modules/module_interface.h"
#include "platform/qt/form_instance.h"

struct VantrexoForm {
  std::unique_ptr<vantrexo::qt::FormInstance> window;
  bool destroyed = false;  // the caller has let go; ends once nothing runs
};

namespace {

using vantrexo::qt::FormInstance;

void say(VantrexoMessage* message, const char* text) {
  if (message != nullptr && message->text != nullptr && message->size > 0) {
    std::snprintf(message->text, message->size, "%s", text);
  }
}

// The failure for a call that cannot be made here and now, or null.
const char* unusable(const VantrexoForm* form) {
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) == nullptr) {
    return "no Qt Widgets application is running in this process";
  }
  if (QThread::currentThread() != app->thread()) return "called outside the GUI thread";
  if (form != nullptr && (!form->window || form->destroyed)) return "the form instance has ended";
  return nullptr;
}

int refused(FormInstance::Refusal refusal, VantrexoMessage* message) {
  switch (refusal) {
    case FormInstance::Refusal::none:
      return 0;
    case FormInstance::Refusal::ended:
      say(message, "the form has been closed; create a new instance");
      break;
    case FormInstance::Refusal::already_modal:
      say(message, "the form is already running modally");
      break;
  }
  return -1;
}

// Ends the instance now when nothing of it is under way, else as soon as
// the event or the wait under way has finished.
void end_when_idle(VantrexoForm* form) {
  if (!form->destroyed || form->window->modal_waits()) return;  // DoModal ends it
  if (!form->window->running()) {
    delete form;
    return;
  }
  form->window->on_ended([form] {
    QMetaObject::invokeMethod(
        qApp, [form] { delete form; }, Qt::QueuedConnection);
  });
  form->window->request_close();
}

template <typename Body>
int guarded(VantrexoForm* form, VantrexoMessage* message, Body body) {
  if (form == nullptr) {
    say(message, "no form");
    return -1;
  }
  if (const char* why = unusable(form)) {
    say(message, why);
    return -1;
  }
  try {
    return body(*form->window);
  } catch (const std::exception& e) {
    say(message, e.what());
  } catch (...) {
    say(message, "unexpected failure");
  }
  return -1;
}

VantrexoForm* create(void* parent, VantrexoMessage* message) {
  if (const char* why = unusable(nullptr)) {
    say(message, why);
    return nullptr;
  }
  try {
    auto form = std::make_unique<VantrexoForm>();
    form->window = dravel::make_dravel_marks_window(static_cast<QWidget*>(parent), std::cerr);
    return form.release();
  } catch (const std::exception& e) {
    say(message, e.what());
  } catch (...) {
    say(message, "unexpected failure");
  }
  return nullptr;
}

int do_modal(VantrexoForm* form, int32_t* result, VantrexoMessage* message) {
  const int rc = guarded(form, message, [&](FormInstance& window) {
    const int outcome = refused(window.do_modal(), message);
    if (outcome == 0 && result != nullptr) *result = 0;  // a form program chooses nothing
    return outcome;
  });
  // Destroyed while it waited: the form has ended, so the instance goes.
  if (form != nullptr && form->destroyed && form->window && !form->window->modal_waits()) {
    end_when_idle(form);
  }
  return rc;
}

int activate(VantrexoForm* form, VantrexoMessage* message) {
  return guarded(form, message,
                 [&](FormInstance& window) { return refused(window.activate(), message); });
}

int deactivate(VantrexoForm* form, VantrexoMessage* message) {
  return guarded(form, message, [](FormInstance& window) {
    window.deactivate();
    return 0;
  });
}

int set_enabled(VantrexoForm* form, int enabled, VantrexoMessage* message) {
  return guarded(form, message, [enabled](FormInstance& window) {
    window.set_enabled(enabled != 0);
    return 0;
  });
}

int enabled(VantrexoForm* form) {
  if (form == nullptr || unusable(form) != nullptr) return 0;
  try {
    return form->window->enabled() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void destroy(VantrexoForm* form) {
  if (form == nullptr || form->destroyed) return;
  if (unusable(nullptr) != nullptr) return;  // Qt objects end on their own thread only
  try {
    form->destroyed = true;
    if (form->window->modal_waits()) {
      form->window->request_close();  // DoModal returns and ends it
      return;
    }
    end_when_idle(form);
  } catch (...) {
  }
}

const VantrexoFormClass kForms[] = {
    {"DRAVEL_MARKS", create, do_modal, activate, deactivate, set_enabled, enabled, destroy},
};

const VantrexoModule kModule = {VANTREXO_MODULE_INTERFACE_VERSION, "DRAVEL_MARKS",
                                sizeof kForms / sizeof kForms[0], kForms};

}  // namespace

extern "C" VANTREXO_MODULE_EXPORT const VantrexoModule* vantrexo_module(void) { return &kModule; }
