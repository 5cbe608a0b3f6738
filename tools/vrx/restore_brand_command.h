// vrx restore-brand CODE --from DIR [--dry-run]: puts one brand back from a
// backup (vrx backup): the brand's TABEMAR record, its products as the
// deletion by brand finds them, and each product's value and movement
// histories. Only records missing from the live files are written; a record
// whose primary key is there now is kept as it is, and one that another
// program holds is reported and skipped. Each product is committed before
// its histories, so a restore stopped at any moment leaves no history
// without its product, and running it again finishes the job.
//
// Standard output: one line per file, "NAME: P put back, K kept, S
// skipped". Exit 0 when the whole brand is back, 1 on a failure or when
// records were skipped, 2 on a usage error.
#ifndef TOOLS_VRX_RESTORE_BRAND_COMMAND_H_
#define TOOLS_VRX_RESTORE_BRAND_COMMAND_H_

#include <string>

#include "tools/vrx/command_support.h"

namespace CLI {
class App;
}

namespace vrx::tool {

struct RestoreBrandOptions {
  std::string code;  // as typed (UTF-8); three characters of Windows-1252 at most
  std::string from;  // the backup's folder (its drive)
  bool dry_run = false;
};

CLI::App* setup_restore_brand(CLI::App& app, RestoreBrandOptions& options);
int run_restore_brand(const RestoreBrandOptions& options, const CommandContext& context);

}  // namespace vrx::tool

#endif  // TOOLS_VRX_RESTORE_BRAND_COMMAND_H_
