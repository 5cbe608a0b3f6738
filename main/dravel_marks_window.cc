#include "main/dravel_marks_window.h"

#include <string_view>

#include "app/program.h"
#include "form/form_description.h"
#include "platform/files/sqlite_store.h"
#include "platform/modules/module_loader.h"
#include "platform/shared_areas.h"

namespace dravel {
namespace {

// The program with the files it works on; the program, and with it every
// data file it holds open, goes before the store.
class WindowProgram final : public vantrexo::qt::FormProgram {
 public:
  explicit WindowProgram(vantrexo::FormServices& form)
      : store_(vrx::drive_from_environment()),
        program_(form, store_, vantrexo::SharedAreaRegistry::process()),
        entry_(program_.entry()) {}

  const vantrexo::RoutingEntry& entry() override { return entry_; }

 private:
  vrx::SqliteFileStore store_;
  Program program_;
  vantrexo::RoutingEntry entry_;
};

}  // namespace

std::unique_ptr<vantrexo::qt::FormInstance> make_dravel_marks_window(QWidget* parent,
                                                                     std::ostream& diagnostics) {
  return std::make_unique<vantrexo::qt::FormInstance>(
      dravel_marks_description(),
      [](vantrexo::FormServices& form) { return std::make_unique<WindowProgram>(form); },
      // The lookup component and any other module's form, from the module
      // folder.
      [](std::string_view form_name, std::string_view module_file, QWidget* owner) {
        return vantrexo::run_form(form_name, module_file, owner);
      },
      diagnostics, parent);
}

}  // namespace dravel
