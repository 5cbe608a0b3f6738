// A consistent copy of one indexed file, taken while other programs go on
// reading and writing it: the file as it stood at one moment, written as a
// new SQLite file of the same description that every tool opens as usual,
// whichever backend the original is kept in.
//
// The copy is made under a temporary name beside the target (the target's
// name plus ".partial"), synced, then renamed over the target, so a
// failure, a full disk or a killed process never leaves a half-written file
// under the target's name. A target that exists is replaced whole, its log
// and shared index with it. Record locks do not stop a copy: it reads the
// file as it stands, pending deletions included (they are not committed).
// Objects are used from one thread.
#ifndef PLATFORM_FILES_SQLITE_SNAPSHOT_H_
#define PLATFORM_FILES_SQLITE_SNAPSHOT_H_

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/files/file_admin.h"
#include "platform/files/indexed_file.h"
#include "platform/files/result.h"

namespace vrx {

// How the pages are copied, both from one read transaction on the source:
//  - online_backup: SQLite's online backup, the pages as they are, a batch
//    at a time (it reports progress);
//  - vacuum_into: VACUUM INTO, the records written anew into packed pages.
enum class SnapshotMethod { online_backup, vacuum_into };

struct SnapshotOptions {
  SnapshotMethod method = SnapshotMethod::online_backup;
  // Called now and then with the part copied so far (0 to 1).
  std::function<void(double done)> progress;
};

// Copies the file at `source`, which must open as a file of `description`
// (else not_found, mismatch or damaged, with the file's status in words),
// to `target`, and gives the number of records the copy holds.
Result<std::uint64_t> snapshot_file(const std::filesystem::path& source,
                                    const FileDescription& description,
                                    const std::filesystem::path& target,
                                    const SnapshotOptions& options = {});

// The same copy from the files of any store (the tables of a database),
// through its administrative operations: every record dumped in write order
// (one statement on a server: the table at one moment) into a file beside
// the target, then loaded into a new SQLite file, which is synced and
// renamed over `target` as above.
Result<std::uint64_t> snapshot_through_admin(FileAdmin& source, const FileDescription& description,
                                             const std::filesystem::path& target);

}  // namespace vrx

#endif  // PLATFORM_FILES_SQLITE_SNAPSHOT_H_
