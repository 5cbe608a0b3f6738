// The open of an existing SQLite file as an indexed file of a description:
// the checks that decide whether the file at a path is a usable indexed file
// of ours, and the connection's settings.
//
// Internal to platform/files.
#ifndef PLATFORM_FILES_SQLITE_OPEN_H_
#define PLATFORM_FILES_SQLITE_OPEN_H_

#include <filesystem>
#include <string>

#include "platform/files/file_status.h"
#include "platform/files/indexed_file.h"
#include "platform/files/sqlite_connection.h"

namespace vrx::sqlite_detail {

// Opens an existing file as an indexed file of `description` without ever
// creating or writing anything when it fails: "35", "37", "30" or "39" as
// the file's state asks, with `detail` saying why in words. On success the
// connection is open (read-only for input), busy timeout and synchronous
// mode set, and no transaction is open. An open that finds, once it has
// read the file, that the path names another file by then (the file was
// replaced meanwhile) drops that connection without touching the log and
// opens again.
//
// With Sharing::exclusive (input-output only) the connection takes SQLite's
// exclusive locking mode before its first read and never waits: the open
// fails with "99" while any other connection, in any process, has the file
// open, and on success no other connection can read or write the file until
// this one is closed. SQLite then keeps the log's index in this process's
// memory and never uses the shared-memory file.
enum class Sharing { shared, exclusive };
struct OpenedDatabase {
  FileStatus status;
  std::string detail;
  Connection connection;
};
OpenedDatabase open_indexed_database(const std::filesystem::path& path,
                                     const FileDescription& description, OpenMode mode,
                                     Sharing sharing = Sharing::shared);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_OPEN_H_
