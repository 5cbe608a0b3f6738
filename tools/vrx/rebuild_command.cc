#include "tools/vrx/rebuild_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/files/sqlite_store.h"

namespace vrx::tool {

CLI::App* setup_rebuild(CLI::App& app, RebuildOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "rebuild",
      "Repack a file into a new one (records, their order and lock numbers kept) and put it in "
      "place of the old one; refused while another program has the file open");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  sub->add_option("--page-size", options.page_size,
                  "Page size of the new file, a power of two from 512 to 65536 (default: the "
                  "catalogue's, else the file's present one)");
  sub->add_flag("--key-order", options.key_order,
                "Write the records in primary-key order with new lock numbers, so that a key's "
                "records lie together again; refused when equal alternate keys would change order");
  return sub;
}

int run_rebuild(const RebuildOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;

  vrx::RebuildOptions rebuild;
  rebuild.in_key_order = options.key_order;
  if (!options.page_size.empty()) {
    const std::string& text = options.page_size;
    const bool digits =
        text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t value = digits ? std::stoul(text) : 0;
    if (!digits || value < 512 || value > 65536 || (value & (value - 1)) != 0) {
      return context.report(description->name,
                            "page size " + text + " is not a power of two from 512 to 65536",
                            kExitUsage);
    }
    rebuild.page_size = value;
  }

  const std::optional<std::filesystem::path> found = context.existing_data_path(*description);
  if (!found) return kExitFailure;
  const std::filesystem::path& path = *found;
  RebuildSummary summary;
  const AdminResult result = rebuild_file(path, *description, rebuild, summary);
  if (!result.ok) return context.report(description->name, result.message, kExitFailure);
  context.out << description->name << ": " << summary.records << " records; page size "
              << summary.old_page_size << " -> " << summary.new_page_size << "; "
              << summary.old_bytes << " -> " << summary.new_bytes << " bytes"
              << (summary.renumbered ? "; numbered anew in key order" : "") << "\n"
              << std::flush;
  return kExitOk;
}

}  // namespace vrx::tool
