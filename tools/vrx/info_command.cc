#include "tools/vrx/info_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>

#include "platform/files/sqlite_store.h"

namespace vrx::tool {
namespace {

// Past this share of records apart from their predecessor in key order, a
// file is worth rebuilding in key order. A file written key by key has none
// apart, but where records were deleted between two keys (after a brand's
// deletion, one for each of its products: 0.1% of the movements); one whose
// histories were written day by day has nearly all of them apart.
constexpr double kWorthRebuildingShare = 0.25;

std::string percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

CLI::App* setup_info(CLI::App& app, InfoOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "info",
      "Show a file's records, pages and log, and how many records lie apart from the one before "
      "them in primary-key order; works beside the programs that use the file");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  return sub;
}

int run_info(const InfoOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;
  const std::optional<std::filesystem::path> found = context.existing_data_path(*description);
  if (!found) return kExitFailure;
  const std::filesystem::path& path = *found;
  FileStatistics s;
  const AdminResult result = file_statistics(path, *description, s);
  if (!result.ok) return context.report(description->name, result.message, kExitFailure);

  const std::string& name = description->name;
  context.out << name << ": " << s.records << " records of " << description->record_length
              << " bytes, " << description->keys.size() << " key(s)\n";
  context.out << name << ": " << s.pages << " pages of " << s.page_size << " bytes, "
              << s.free_pages << " free; log " << s.log_bytes << " bytes";
  if (s.log_pages > s.log_copied) {
    context.out << ", " << s.log_pages - s.log_copied << " of its pages not yet copied back";
  }
  context.out << "\n";
  if (s.log_held_by_reader) {
    context.out << name << ": another program's read transaction holds the log, which grows "
                << "until that reader ends\n";
  }
  context.out << name << ": in primary-key order, " << s.apart_in_key_order << " records ("
              << percent(s.apart_in_key_order, s.records)
              << ") lie apart from the one before them (" << s.records_per_page
              << " records a page)\n";
  if (s.records != 0 && static_cast<double>(s.apart_in_key_order) >
                            kWorthRebuildingShare * static_cast<double>(s.records)) {
    context.out << name << ": `vrx rebuild " << name
                << " --key-order` can put a key's records together again\n";
  }
  // Files made before the catalogue chose their page size keep the old one;
  // a rebuild gives them the catalogue's (where it names none, a rebuild
  // keeps the file's).
  if (description->page_size != 0 && s.page_size != description->page_size) {
    context.out << name << ": new files get " << description->page_size
                << "-byte pages; `vrx rebuild " << name << "` gives this one the same\n";
  }
  context.out << std::flush;
  return kExitOk;
}

}  // namespace vrx::tool
