#include "main/dravel_marks_window.h"

#include <stdexcept>
#include <string_view>

#include "app/program.h"
#include "form/form_description.h"
#include "platform/files/store_location.h"
#include "platform/modules/module_loader.h"
#include "platform/shared_areas.h"

namespace dravel {
namespace {

// The program with the files it works on; the program, and with it every
// data file it holds open, goes before the store.
class WindowProgram final : public vantrexo::qt::FormProgram {
 public:
  explicit WindowProgram(vantrexo::FormServices& form)
      : store_(store_from_environment()),
        program_(form, *store_, vantrexo::SharedAreaRegistry::process()),
        entry_(program_.entry()) {}

  const vantrexo::RoutingEntry& entry() override { return entry_; }

 private:
  // The data files where the environment says (store_location.h); a
  // connection string that cannot be read stops the window from being made.
  static std::unique_ptr<vrx::FileStore> store_from_environment() {
    vrx::Result<std::unique_ptr<vrx::FileStore>> store =
        vrx::make_file_store(vrx::StoreLocation::from_environment());
    if (!store.ok()) throw std::runtime_error("VANTREXO_DATABASE: " + store.status().message());
    return std::move(store).value();
  }

  std::unique_ptr<vrx::FileStore> store_;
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
