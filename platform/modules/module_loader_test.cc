/*
 * Tests the module loader in three groups: how a program's module name becomes a file name, how
 * the module folder is chosen, and how loading, caching, running a form and failing look from
 * outside. Real modules come from the folders named by VANTREXO_BINARY_DIR and VANTREXO_PROBE_DIR.
 * The probe modules there cover the cases: one that works, one with no entry point, and one built
 * for an old interface version. One test writes into the shared area "L-LINK" to show that a
 * module and the host share the process's registry.
 */
#include "platform/modules/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "platform/files/engine_test_support.h"
#include "platform/shared_areas.h"

namespace vantrexo {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Optional;

// Trailing spaces are trimmed first, so a name of spaces only becomes empty and is refused; ".DLL"
// is matched in any case but the rest of the name keeps its case.
TEST(ModuleFileName, MapsTheCallsNameToAFileOfTheModuleFolder) {
  struct Case {
    std::string_view given;
    // Nothing where module_file_name refuses the name.
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"999999-Quervilos.DLL", "999999-Quervilos.so"},
      {"999999-Quervilos.DLL            ", "999999-Quervilos.so"},  // filled out with spaces
      {"999999-quervilos.dll", "999999-quervilos.so"},              // case kept
      {"DRAVEL_MARKS.so", "DRAVEL_MARKS.so"},
      {"DRAVEL_MARKS", "DRAVEL_MARKS.so"},
      {"", std::nullopt},
      {"     ", std::nullopt},
      {"..", std::nullopt},
      {"../999999-Quervilos.DLL", std::nullopt},
      {"/lib/x86_64-linux-gnu/libc.so.6", std::nullopt},
      {"sub\\999999-Quervilos.DLL", std::nullopt},
      {std::string_view("A\0B.DLL", 7), std::nullopt},
  };
  for (const Case& c : cases) {
    // The given text is streamed with the failure so the failing case can be told apart.
    EXPECT_EQ(module_file_name(c.given), c.file) << '"' << c.given << '"';
  }
}

// The executable's own folder when a module lies there (the build tree),
// else the install's module folder relative to it.
TEST(ModuleLoader, TheModuleFolderIsBesideTheExecutableOrTheInstalledOne) {
  // Only "999999-Quervilos.so" counts as a module: "libvrx_engine.so" begins with "lib" and
  // "DRAVEL_MARKS" has no ".so".
  struct Case {
    const char* what;
    std::vector<std::string> files;  // in the executable's folder
    bool own_folder;
  };
  const Case cases[] = {
      {"a module beside", {"DRAVEL_MARKS", "999999-Quervilos.so", "libvrx_engine.so"}, true},
      {"executables and libraries only", {"DRAVEL_MARKS", "libvrx_engine.so"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    // A fresh scratch folder for each case keeps one case's files out of the next.
    vrx::testing::ScratchFolder scratch;
    const std::filesystem::path bin = scratch.path() / "bin";
    std::filesystem::create_directories(bin);
    // The content is irrelevant; only the name and being a regular file decide.
    for (const std::string& f : c.files) std::ofstream(bin / f) << "x";
    // Normalised the same way module_folder_for does, so the two paths compare equal.
    const std::filesystem::path installed =
        (bin / VANTREXO_INSTALLED_MODULE_FOLDER).lexically_normal();
    EXPECT_EQ(module_folder_for(bin), c.own_folder ? bin : installed) << c.what;
  }
}

// Holds only when the test runs from the build tree, where modules lie beside the executable.
TEST(ModuleLoader, TheDefaultFolderIsTheExecutablesWhereTheBuildPutsTheModules) {
  EXPECT_EQ(default_module_folder(), std::filesystem::path(VANTREXO_BINARY_DIR));
  EXPECT_EQ(process_module_loader().folder(), std::filesystem::path(VANTREXO_BINARY_DIR));
  // The lookup component is there, and the process's loader finds its form.
  const ModuleLoader::FoundForm found =
      process_module_loader().form("99-Qrv_Tabelas", "999999-Quervilos.DLL");
  ASSERT_NE(found.form, nullptr) << found.error;
  EXPECT_NE(found.form->do_modal, nullptr);
}

// A form run through the loader writes into L-LINK; the host sees the same
// bytes: the registry is the process's one, not a copy inside the module.
TEST(ModuleLoader, RunsAFormModallyAndItsWritesReachTheHostsSharedAreas) {
  std::span<char> link = SharedAreaRegistry::process().attach("L-LINK", 332);
  ASSERT_EQ(link.size(), 332u);
  // Blanking the three bytes means a later "OK!" can only have come from the form.
  std::fill_n(link.begin() + 22, 3, ' ');

  // A loader of its own over the probe folder, apart from the process's loader.
  ModuleLoader loader(VANTREXO_PROBE_DIR);
  EXPECT_EQ(loader.run_form("Sonda", "Probe-ok.DLL", nullptr), std::nullopt);
  EXPECT_EQ(std::string_view(link.data() + 22, 3), "OK!");

  // Loaded once: the second run finds the same module description.
  const auto first = loader.module("Probe-ok.DLL").module;
  // "Probe-ok.DLL" and "Probe-ok.so" map to the same file name, the key of the cache, so the
  // pointer is the same.
  EXPECT_EQ(loader.module("Probe-ok.so").module, first);
  std::fill_n(link.begin() + 22, 3, ' ');
  // The trailing spaces on both names are trimmed before lookup.
  EXPECT_EQ(loader.run_form("Sonda  ", "Probe-ok.DLL  ", nullptr), std::nullopt);
  EXPECT_EQ(std::string_view(link.data() + 22, 3), "OK!");
}

// Each case checks that the error text contains the listed parts.
TEST(ModuleLoader, EachFailureNamesWhatIsMissing) {
  ModuleLoader loader(VANTREXO_PROBE_DIR);
  const std::string folder = VANTREXO_PROBE_DIR;
  struct Case {
    std::string_view form, module;
    std::vector<std::string> says;
  };
  // "probe-OK.DLL" fails because the case of a file name is kept. "Recusa" fails in do_modal, and
  // the module's reason follows "failed:".
  const Case cases[] = {
      {"Sonda", "Ausente.DLL", {"module file not found", folder + "/Ausente.so"}},
      {"Sonda", "probe-OK.DLL", {"module file not found", "probe-OK.so"}},  // case counts
      {"Sonda", "../Probe-ok.DLL", {"invalid module file name", "../Probe-ok.DLL"}},
      {"Sonda", "Probe-noentry.DLL", {"has no entry point vantrexo_module", "Probe-noentry.so"}},
      {"Sonda",
       "Probe-old.DLL",
       {"Probe-old.so", "built for module interface version 0", "needs version 1"}},
      {"99-Qrv_Tabelas", "Probe-ok.DLL", {"form \"99-Qrv_Tabelas\" not found", "Probe-ok.so"}},
      {"sonda", "Probe-ok.DLL", {"form \"sonda\" not found"}},
      {"Recusa", "Probe-ok.DLL", {"form \"Recusa\"", "failed: the probe refuses"}},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> error = loader.run_form(c.form, c.module, nullptr);
    ASSERT_TRUE(error.has_value()) << c.form << " / " << c.module;
    for (const std::string& part : c.says) {
      EXPECT_THAT(*error, HasSubstr(part)) << c.form << " / " << c.module;
    }
  }
  // An old module stays refused on the next call too.
  EXPECT_THAT(loader.run_form("Sonda", "Probe-old.DLL", nullptr),
              Optional(HasSubstr("interface version 0")));
}

// The free run_form goes through process_module_loader, so the path in the error is the default
// folder.
TEST(ModuleLoader, TheCallFormServiceUsesTheModuleFolderOfTheProcess) {
  EXPECT_THAT(run_form("99-Qrv_Tabelas", "Inexistente.DLL", nullptr),
              Optional(AllOf(HasSubstr("module file not found"),
                             HasSubstr(std::string(VANTREXO_BINARY_DIR) + "/Inexistente.so"))));
}

}  // namespace
}  // namespace vantrexo
