// The steps on a file at a path that the SQLite files' administrative
// operations share: their rebuild makes and checks a new file beside the
// old one as create and check do.
//
// Internal to platform/files.
#ifndef PLATFORM_FILES_SQLITE_ADMIN_STEPS_H_
#define PLATFORM_FILES_SQLITE_ADMIN_STEPS_H_

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/files/file_admin.h"
#include "platform/files/sqlite_open.h"

namespace vrx::sqlite_detail {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// "PATH: message".
std::string in_file(const std::filesystem::path& path, const std::string& message);

// A failed open as a Status of the kind its status tells ("35" not_found,
// "37" no_permission, "39" mismatch, "99" in_use, else damaged), with
// "PATH: cannot open (status SS): why".
Status open_failure(const std::filesystem::path& path, const OpenedDatabase& opened);

// Creates an empty indexed file at `path` (the folders too) with pages of
// `page_size` bytes (0: the description's, else the engine's default), and
// its lock file. already_exists when a file is there.
Status create_file(const std::filesystem::path& path, const FileDescription& description,
                   std::size_t page_size = 0);

// Verifies the file at `path`: SQLite's integrity check, every record of
// the right length, every key consistent with its record, and the
// description the file keeps (the open compares it).
Result<CheckReport> check_file(const std::filesystem::path& path,
                               const FileDescription& description);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_ADMIN_STEPS_H_
