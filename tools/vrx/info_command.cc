/*
 * Registers and runs the info subcommand. It asks FileAdmin::statistics for a file's figures and
 * prints them as lines prefixed by the file's name. The storage and advice lines are printed as
 * the figures give them. This code adds only the record count, record length, key count and the
 * share of records lying apart from the one before them in primary-key order.
 */
#include "tools/vrx/info_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>


namespace vrx::tool {
namespace {

// Formats part as a percentage of whole with one decimal: 3 of 8 gives "37.5%". A whole of zero
// gives "0.0%" instead of a division by zero.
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
      "Show a file's records, how it is stored (pages and log, or a table's sizes and dead rows), "
      "and how many records lie apart from the one before them in primary-key order; works "
      "beside the programs that use the file");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  return sub;
}

int run_info(const InfoOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  const Result<FileFigures> figures = admin->statistics(*description);
  if (!figures.ok()) return context.report(description->name, figures.status());
  const FileFigures& f = *figures;

  const std::string& name = description->name;
  std::ostream& out = context.out;
  out << name << ": " << f.records << " records of " << description->record_length << " bytes, "
      << description->keys.size() << " key(s)\n";
  for (const std::string& line : f.storage) out << name << ": " << line << "\n";
  out << name << ": in primary-key order, " << f.apart_in_key_order << " records ("
      << percent(f.apart_in_key_order, f.records) << ") lie apart from the one before them";
  // The backend's measure, when it gives one, goes in brackets after the count.
  if (!f.apart_measure.empty()) out << " (" << f.apart_measure << ")";
  out << "\n";
  for (const std::string& line : f.advice) out << name << ": " << line << "\n";
  out << std::flush;
  return kExitOk;
}

}  // namespace vrx::tool
