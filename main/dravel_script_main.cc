// dravel-script: runs the form program DRAVEL_MARKS from a script read on
// stdin, without a display, and writes what the operator would have seen to
// stdout. Exit status 0 when the form ended normally, 2 for a script line
// that cannot be read, 3 when a Yes/No box found no answer queued. With
// VANTREXO_ENGINE_STATS set, what the file engine cost goes to stderr at the end.
// Its only arguments are --help and --version; any other is a usage error
// (exit 2) and nothing runs.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/program.h"
#include "form/form_description.h"
#include "platform/files/store_location.h"
#include "platform/script/script_runtime.h"
#include "platform/shared_areas.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    R"(Usage: dravel-script [--help | --version] < SCRIPT > TRANSCRIPT

Runs the form "Exclui Produtos por Marca" (the program DRAVEL_MARKS) without a
display, on the real data files: the script on standard input plays the
operator, and what the operator would have seen is written to standard output,
one line at a time.

Script commands, one a line (empty lines and lines starting with # are ignored):
  type TEXT, type "TEXT"  the focused text box's text becomes TEXT (3 characters
                          at most); quoted, \\ \" and \xHH are escapes
  key CODE [SHIFT]        a key-down with a Windows key code (13 Enter, 9 Tab,
                          27 Esc, 32 Space) and modifiers (1 Shift, 2 Ctrl, 4 Alt)
  click CONTROL           a mouse click on a control (Ed_CODIMAR, Bt_EXC, Command1)
  answer N ...            answers for the next Yes/No boxes: 6 Yes, 7 No
  lookup CODE|none|fail   what the lookup component does at its next call
  close                   the operator closes the form (as at the end of the script)

Environment:
  VANTREXO_DATABASE       a PostgreSQL connection string (postgresql://USER@HOST/DB
                          or host=... dbname=...): the data files are that
                          database's tables. Keep the password in ~/.pgpass
  VANTREXO_DRIVE          otherwise, the folder that stands for the drive: the data
                          files are $VANTREXO_DRIVE/VantrexoSistemica/ORV/Arquivos/*.VRX
                          (default /)
  VANTREXO_USUARIO        the operator's user name (default: the login name)
  VANTREXO_ENGINE_STATS   when set, what the file engine cost goes to standard
                          error at the end (checkpoints; on a database, round trips)

Exit status:
  0  the form ended normally
  1  the runtime failed to start
  2  a script line could not be read, or a wrong argument
  3  a Yes/No box found no answer queued
)";

// An argument as typed, its control bytes written \xNN so that nothing
// reaches the terminal as a control sequence.
std::string shown(std::string_view argument) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    const bool help = first == "--help" || first == "-h";
    const bool version = first == "--version";
    if (argc == 2 && help) {
      std::cout << kHelp;
      return 0;
    }
    if (argc == 2 && version) {
      std::cout << "dravel-script " VANTREXO_VERSION << std::endl;
      return 0;
    }
    std::cerr << "dravel-script: unexpected argument \"" << shown(argv[help || version ? 2 : 1])
              << "\": the script comes on standard input and the data files from "
                 "VANTREXO_DATABASE or VANTREXO_DRIVE (see --help)"
              << std::endl;
    return kExitUsage;
  }
  try {
    const vrx::StoreLocation location = vrx::StoreLocation::from_environment();
    vrx::Result<std::unique_ptr<vrx::FileStore>> store = vrx::make_file_store(location);
    if (!store.ok()) {
      std::cerr << "dravel-script: VANTREXO_DATABASE: " << store.status().message() << std::endl;
      return 1;
    }
    vantrexo::SharedAreaRegistry& areas = vantrexo::SharedAreaRegistry::process();
    vantrexo::script::ScriptRuntime runtime(dravel::dravel_marks_description(), areas, std::cout,
                                            std::cerr);
    int status = 0;
    {
      // The program, and with it every data file it holds open, is gone
      // before the process ends, whatever stopped the run.
      dravel::Program program(runtime, **store, areas);
      status = runtime.run(program.entry(), std::cin);
    }
    if (const char* stats = std::getenv("VANTREXO_ENGINE_STATS"); stats != nullptr && *stats) {
      std::cerr << vrx::engine_statistics_in_words(location) << std::endl;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "dravel-script: " << e.what() << std::endl;
    return 1;
  }
}
