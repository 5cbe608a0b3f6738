// vrx info NAME: a file's records, how it is stored (the SQLite file's
// pages and log, a table's sizes, dead rows and last vacuum), and how far its
// records lie from primary-key order, with the rebuild that brings them
// together.
#ifndef TOOLS_VRX_INFO_COMMAND_H_
#define TOOLS_VRX_INFO_COMMAND_H_

#include <string>

#include "tools/vrx/command_support.h"

namespace CLI {
class App;
}

namespace vrx::tool {

struct InfoOptions {
  std::string name;
};

CLI::App* setup_info(CLI::App& app, InfoOptions& options);
int run_info(const InfoOptions& options, const CommandContext& context);

}  // namespace vrx::tool

#endif  // TOOLS_VRX_INFO_COMMAND_H_
