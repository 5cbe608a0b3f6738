// The administrative operations on the SQLite files under a drive
// (file_admin.h): each file is found at its catalogue path under the drive
// (map_catalogue_path), and messages name it by that path.
//
//  - create: the file and its folders, at the catalogue entry's page size,
//    with its lock file (made with the data file's permission bits, group
//    and owner: record_locks.h).
//  - load: one write transaction; into a file made for the load the
//    alternate keys are indexed after the rows, by one sort each.
//  - dump, check, statistics: one read transaction each, beside the
//    programs that use the file. The check adds SQLite's integrity check;
//    the figures, the pages and the log.
//  - rebuild: a new file beside the old one (its name plus ".rebuild"), the
//    indexes packed, at the page size asked for (512 to 65536, a power of
//    two; else the catalogue entry's, else the file's present one), checked,
//    synced and put in the old one's place with rename(2). Every record keeps
//    its bytes and its sequence number (its record lock, the order of equal
//    alternate keys), as do the sequence counter, the description and the
//    header's tags; the lock file stays. In key order, the records get new
//    numbers after every number the file has given, and the rebuild is
//    refused, with nothing changed, when that would change the order of
//    equal values of an alternate key. Refused while any other program has
//    the file open or holds a record lock in it; while it runs, other
//    programs' opens wait for it (one that waits too long fails) and record
//    locks cannot be taken; an open that was waiting on the old file opens
//    the new one. On any failure the old file is left as it was and the new
//    one removed.
//
// An object is used from one thread; several may work on one drive.
#ifndef PLATFORM_FILES_SQLITE_ADMIN_H_
#define PLATFORM_FILES_SQLITE_ADMIN_H_

#include <filesystem>
#include <functional>

#include "platform/files/file_admin.h"

namespace vrx {

class SqliteFileAdmin : public FileAdmin {
 public:
  explicit SqliteFileAdmin(std::filesystem::path drive) : drive_(std::move(drive)) {}

  Status create(const FileDescription& description) override;
  Result<bool> exists(const FileDescription& description) override;
  Status remove(const FileDescription& description) override;
  Result<std::size_t> load(const FileDescription& description, std::istream& in,
                           const LoadProgress& progress = {}) override;
  Status dump(const FileDescription& description, DumpOrder order, std::ostream& out) override;
  Result<CheckReport> check(const FileDescription& description) override;
  Result<FileFigures> statistics(const FileDescription& description) override;
  Result<RebuildReport> rebuild(const FileDescription& description,
                                const RebuildRequest& request) override;

  const std::filesystem::path& drive() const { return drive_; }
  // Where the file of that description lies under the drive.
  std::filesystem::path path_of(const FileDescription& description) const;

  // For tests: called by a rebuild once its new file is complete and synced,
  // before it replaces the old one.
  void before_replacing(std::function<void()> hook) { before_replace_ = std::move(hook); }

 private:
  std::filesystem::path drive_;
  std::function<void()> before_replace_;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_SQLITE_ADMIN_H_
