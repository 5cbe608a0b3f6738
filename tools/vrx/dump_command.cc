/*
 * Registers and runs the dump subcommand. It checks the typed key number against the file's keys,
 * then picks either that key's order or write order, and has FileAdmin::dump stream every record
 * to the output. A failed dump is reported before a failed stream. The stream is checked only
 * after the flush, so a write error held in its buffer still shows.
 */
#include "tools/vrx/dump_command.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>


namespace vrx::tool {

CLI::App* setup_dump(CLI::App& app, DumpOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "dump", "Write every record of a file to standard output, concatenated, in key order");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  // Kept so that --write-order can exclude it; CLI11 then rejects a command line that gives both.
  CLI::Option* key =
      sub->add_option("--key", options.key, "Key number to order by (0: primary key)")
          ->capture_default_str();
  sub->add_flag("--write-order", options.write_order,
                "In the order the records were written instead (a load of the dump keeps it)")
      ->excludes(key);
  return sub;
}

int run_dump(const DumpOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;
  DumpOrder order = DumpOrder::as_written();
  const std::string& text = options.key;
  // At most three digits, so stoul cannot overflow; a sign, a space or an empty string fails here
  // rather than inside stoul.
  const bool digits = !text.empty() && text.size() <= 3 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!options.write_order) {
    // Checked only when ordering by key: with two keys, "2" or "x" is a usage error whose message
    // names keys 0 to 1.
    if (!digits || std::stoul(text) >= description->keys.size()) {
      return context.report(
          description->name,
          "no key " + text + "; the keys are 0 to " + std::to_string(description->keys.size() - 1),
          kExitUsage);
    }
    order = DumpOrder::by_key(std::stoul(text));
  }
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  const Status dumped = admin->dump(*description, order, context.out);
  context.out.flush();
  if (!dumped.ok()) return context.report(description->name, dumped);
  if (!context.out) {
    return context.report(description->name, "cannot write to standard output", kExitFailure);
  }
  return kExitOk;
}

}  // namespace vrx::tool
