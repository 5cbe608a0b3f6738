// vrx rebuild NAME [--page-size N] [--key-order]: repacks a file into a new
// one, at another page size when asked, with the records in key order when
// asked, and puts it in place of the old one (FileAdmin::rebuild). A summary
// line goes to standard output. A page size on a database is a usage error.
#ifndef TOOLS_VRX_REBUILD_COMMAND_H_
#define TOOLS_VRX_REBUILD_COMMAND_H_

#include <string>

#include "tools/vrx/command_support.h"

namespace CLI {
class App;
}

namespace vrx::tool {

struct RebuildOptions {
  std::string name;
  std::string page_size;  // empty: the catalogue's, else the file's present one
  bool key_order = false;
};

CLI::App* setup_rebuild(CLI::App& app, RebuildOptions& options);
int run_rebuild(const RebuildOptions& options, const CommandContext& context);

}  // namespace vrx::tool

#endif  // TOOLS_VRX_REBUILD_COMMAND_H_
