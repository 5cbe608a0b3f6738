/*
 * Maps catalogue paths onto a drive folder and opens indexed files there. open() first opens the
 * SQLite database, then opens the lock file in the way the mode needs, and hands both to
 * SqliteIndexedFile, whose prepare() must succeed before the file is returned. Every failure gives
 * a status and a null file; a failed prepare also closes the file and removes the lock file if
 * this open made it.
 */
#include "platform/files/sqlite_store.h"

#include <system_error>

#include "platform/files/record_locks.h"
#include "platform/files/sqlite_indexed_file.h"
#include "platform/files/sqlite_open.h"
#include "platform/files/status_mapping.h"

namespace vrx {

std::filesystem::path map_catalogue_path(std::string_view catalogue_path,
                                         const std::filesystem::path& drive) {
  std::string relative(catalogue_path);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  // Leading slashes go so that drive / relative appends rather than replacing the drive with an
  // absolute path: "\A\B.VRX" becomes "/A/B.VRX", then "A/B.VRX". A path of only slashes erases to
  // "", which gives the drive itself.
  std::size_t first = relative.find_first_not_of('/');
  relative.erase(0, first == std::string::npos ? relative.size() : first);
  return drive / relative;
}

SqliteFileStore::SqliteFileStore(std::filesystem::path drive) : drive_(std::move(drive)) {}

OpenResult SqliteFileStore::open(const FileDescription& description, OpenMode mode) {
  std::filesystem::path path = map_catalogue_path(description.catalogue_path, drive_);
  sqlite_detail::OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, mode);
  if (!opened.status.ok()) {
    return {opened.status, nullptr};
  }
  RecordLockFile locks;
  std::filesystem::path lock_path = RecordLockFile::path_for(path);
  std::error_code ec;
  // Checked before any lock work so the cleanup below removes only a lock file this open created;
  // an error while checking counts as absent.
  const bool lock_file_was_there = std::filesystem::exists(lock_path, ec);
  int err = 0;
  switch (mode) {
    case OpenMode::input_output:
      err = locks.open_for_locking(path, true);
      break;
    case OpenMode::input:
      err = locks.open_for_testing(path);
      break;
    case OpenMode::browse:
      break;  // its reads neither take nor test a record lock
  }
  if (err != 0) {
    return {status_from_failure(FailedStep::open, 0, err), nullptr};
  }
  auto file = std::make_unique<sqlite_detail::SqliteIndexedFile>(
      description, mode, std::move(opened.connection), std::move(locks));
  if (FileStatus prepared = file->prepare(); !prepared.ok()) {
    file->close();
    // An open that fails leaves nothing behind: not the lock file it made.
    if (!lock_file_was_there) std::filesystem::remove(lock_path, ec);
    return {prepared, nullptr};
  }
  return {FileStatus::success(), std::move(file)};
}

}  // namespace vrx
