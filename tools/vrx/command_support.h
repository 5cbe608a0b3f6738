// What every subcommand of vrx shares: the streams it talks through, where
// the files are (a drive, or a database), the exit codes, and the lookup of
// a logical file name in the catalogue with the diagnostics that go with it.
//
// Diagnostics go to the error stream as "vrx: NAME: message" (or "vrx:
// message" when no file is concerned); data go to the output stream only.
// One CommandContext serves one run of the tool, on one thread.
#ifndef TOOLS_VRX_COMMAND_SUPPORT_H_
#define TOOLS_VRX_COMMAND_SUPPORT_H_

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/file_admin.h"
#include "platform/files/indexed_file.h"
#include "platform/files/store_location.h"

namespace vrx::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommandContext {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Progress reports are written only when the error stream is a terminal.
  bool err_is_terminal = false;
  // --drive and --database (never both); when both are empty, where the
  // environment names the files (store_location.h).
  std::string drive_option;
  std::string database_option;

  StoreLocation location() const;
  // The administrative operations, or the store, where the files are; when
  // they cannot be had (a connection string that cannot be read), that has
  // been reported and nothing is returned.
  std::unique_ptr<FileAdmin> admin() const;
  std::unique_ptr<FileStore> store() const;

  // "vrx: NAME: message" on the error stream, one such line per line of the
  // message; returns `exit_code`.
  int report(std::string_view name, std::string_view message, int exit_code) const;
  // "vrx: message" on the error stream; returns `exit_code`.
  int report(std::string_view message, int exit_code) const;
  // A failed operation on that file: its message, exit 2 for an option the
  // backend does not have, else 1.
  int report(std::string_view name, const Status& failure) const;
};

// The catalogue entry of that logical name; for an unknown name, a usage
// message listing the valid names has been written and nothing is returned.
const FileDescription* find_named_file(const CommandContext& context, std::string_view name);

// The valid logical names, comma-separated, in catalogue order.
std::string valid_file_names();

}  // namespace vrx::tool

#endif  // TOOLS_VRX_COMMAND_SUPPORT_H_
