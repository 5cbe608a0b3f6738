// The local storage backend: one SQLite database per indexed file under a
// drive, record locks between programs in a lock file beside each (see
// record_locks.h). Its administrative operations: sqlite_admin.h.
#ifndef PLATFORM_FILES_SQLITE_STORE_H_
#define PLATFORM_FILES_SQLITE_STORE_H_

#include <filesystem>
#include <string_view>

#include "platform/files/indexed_file.h"

namespace vrx {

// "\A\B\C.VRX" under `drive` becomes drive/A/B/C.VRX (names keep their case).
std::filesystem::path map_catalogue_path(std::string_view catalogue_path,
                                         const std::filesystem::path& drive);

// Opens files under a drive: the folder a catalogue path's leading backslash
// stands for. open() may be called from any thread.
class SqliteFileStore : public FileStore {
 public:
  explicit SqliteFileStore(std::filesystem::path drive);
  OpenResult open(const FileDescription& description, OpenMode mode) override;
  const std::filesystem::path& drive() const { return drive_; }

 private:
  std::filesystem::path drive_;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_SQLITE_STORE_H_
