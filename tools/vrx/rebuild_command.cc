/*
 * Registers and runs the rebuild subcommand. It validates the page size option, builds a
 * RebuildRequest and passes it to FileAdmin::rebuild. It then prints one summary line: the record
 * count, any backend detail, the byte sizes before and after, and whether the records were put in
 * key order or renumbered.
 */
#include "tools/vrx/rebuild_command.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace vrx::tool {

CLI::App* setup_rebuild(CLI::App& app, RebuildOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "rebuild",
      "Repack a file into a new one (records, their order and lock numbers kept) and put it in "
      "place of the old one (on a database: VACUUM FULL, or CLUSTER in key order); refused "
      "while another program has the file open");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  sub->add_option("--page-size", options.page_size,
                  "Page size of the new file, a power of two from 512 to 65536 (default: the "
                  "catalogue's, else the file's present one); not on a database");
  sub->add_flag("--key-order", options.key_order,
                "Write the records in primary-key order, so that a key's records lie together "
                "again: with new lock numbers, refused when equal alternate keys would change "
                "order (on a database the numbers stay)");
  return sub;
}

int run_rebuild(const RebuildOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;

  RebuildRequest rebuild;
  rebuild.in_key_order = options.key_order;
  // An empty option leaves rebuild.page_size at its default, so the choice of page size is left to
  // the rebuild.
  if (!options.page_size.empty()) {
    const std::string& text = options.page_size;
    // At most five digits keeps stoul well within range. A non-digit string gets the value 0 and
    // is reported by the same check as an out-of-range size.
    const bool digits =
        text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t value = digits ? std::stoul(text) : 0;
    // value & (value - 1) clears the lowest set bit, which leaves zero only for a power of two.
    // For example, 4096 & 4095 is 0, while 3000 & 2999 keeps a bit set.
    if (!digits || value < 512 || value > 65536 || (value & (value - 1)) != 0) {
      return context.report(description->name,
                            "page size " + text + " is not a power of two from 512 to 65536",
                            kExitUsage);
    }
    rebuild.page_size = value;
  }

  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  const Result<RebuildReport> rebuilt = admin->rebuild(*description, rebuild);
  if (!rebuilt.ok()) return context.report(description->name, rebuilt.status());
  const RebuildReport& r = *rebuilt;
  context.out << description->name << ": " << r.records << " records";
  if (!r.detail.empty()) context.out << "; " << r.detail;
  context.out << "; " << r.old_bytes << " -> " << r.new_bytes << " bytes";
  // Renumbering is reported first; "in key order" is printed only when the records were ordered
  // but kept their numbers.
  if (r.renumbered) {
    context.out << "; numbered anew in key order";
  } else if (r.in_key_order) {
    context.out << "; in key order";
  }
  context.out << "\n" << std::flush;
  return kExitOk;
}

}  // namespace vrx::tool
