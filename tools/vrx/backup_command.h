// vrx backup DIR [--force]: a copy of the six files under DIR, laid out as
// a drive (DIR/VantrexoSistemica/ORV/Arquivos/NAME.VRX), taken while the
// shop's programs go on working. Each file is copied as it stood at one
// moment, PRODUTO's before its histories': a product's deletion is
// committed after its histories', so a history in the copy always has its
// product there too, even while a deletion by brand runs. One line per file
// goes to standard output; a progress line to a terminal.
#ifndef TOOLS_VRX_BACKUP_COMMAND_H_
#define TOOLS_VRX_BACKUP_COMMAND_H_

#include <string>

#include "tools/vrx/command_support.h"

namespace CLI {
class App;
}

namespace vrx::tool {

struct BackupOptions {
  std::string folder;
  bool force = false;  // replace the files of an earlier backup in the folder
};

CLI::App* setup_backup(CLI::App& app, BackupOptions& options);
int run_backup(const BackupOptions& options, const CommandContext& context);

}  // namespace vrx::tool

#endif  // TOOLS_VRX_BACKUP_COMMAND_H_
