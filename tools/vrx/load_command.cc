/*
 * Registers and runs the load subcommand. It reads concatenated fixed-length records from a named
 * file or from standard input and hands the stream to FileAdmin::load. Progress and the final
 * count are shown only when standard error is a terminal.
 */
#include "tools/vrx/load_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>


namespace vrx::tool {

CLI::App* setup_load(CLI::App& app, LoadOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "load",
      "Add fixed-length records (concatenated, no separators) to a file, in one transaction");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  sub->add_option("FILE", options.input, "Records to add; standard input when absent or \"-\"");
  return sub;
}

int run_load(const LoadOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;

  std::ifstream file;
  std::istream* in = &context.in;
  // An absent FILE or "-" keeps standard input. A named file is opened in binary, so no text
  // translation alters the record bytes.
  if (!options.input.empty() && options.input != "-") {
    file.open(options.input, std::ios::binary);
    if (!file) {
      return context.report(description->name,
                            "cannot read " + options.input + ": " + std::strerror(errno),
                            kExitFailure);
    }
    in = &file;
  }

  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  LoadProgress progress;
  // Otherwise progress stays default-constructed, and nothing is written to a redirected error
  // stream.
  if (context.err_is_terminal) {
    progress = [&](std::size_t records) {
      context.err << "\rvrx: " << description->name << ": " << records << " records" << std::flush;
    };
  }
  const Result<std::size_t> loaded = admin->load(*description, *in, progress);
  // The progress line is cleared whether or not the load succeeded, so an error report starts on a
  // clean line.
  if (context.err_is_terminal) {
    context.err << "\r\x1b[K" << std::flush;  // clear the progress line
  }
  if (!loaded.ok()) return context.report(description->name, loaded.status());
  if (context.err_is_terminal) {
    context.err << "vrx: " << description->name << ": " << *loaded << " records loaded\n";
  }
  return kExitOk;
}

}  // namespace vrx::tool
