#include "tools/vrx/dump_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/files/sqlite_store.h"

namespace vrx::tool {

CLI::App* setup_dump(CLI::App& app, DumpOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "dump", "Write every record of a file to standard output, concatenated, in key order");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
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
  std::size_t key = kWriteOrder;
  const std::string& text = options.key;
  const bool digits = !text.empty() && text.size() <= 3 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && !options.write_order) key = std::stoul(text);
  if (!options.write_order && (!digits || key >= description->keys.size())) {
    return context.report(
        description->name,
        "no key " + text + "; the keys are 0 to " + std::to_string(description->keys.size() - 1),
        kExitUsage);
  }
  const std::optional<std::filesystem::path> found = context.existing_data_path(*description);
  if (!found) return kExitFailure;
  const std::filesystem::path& path = *found;
  const AdminResult result = dump_records(path, *description, key, context.out);
  context.out.flush();
  if (!result.ok) return context.report(description->name, result.message, kExitFailure);
  if (!context.out) {
    return context.report(description->name, "cannot write to standard output", kExitFailure);
  }
  return kExitOk;
}

}  // namespace vrx::tool
