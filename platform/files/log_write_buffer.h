// An SQLite file layer that gathers the writes of a write-ahead log into a
// few large writes instead of two small ones per page.
//
// SQLite appends each page to the log with two writes: the frame's 24-byte
// header, then the page. A commit of a few hundred pages is then a thousand
// system calls, a large share of what deleting a brand costs. This layer,
// registered as the SQLite VFS kLogBufferVfs over the default one, keeps a
// log's appended writes in memory and writes them out in one piece:
//   - right after the page of a commit frame (a frame whose header gives the
//     database size), that is before SQLite publishes the commit in the
//     shared log index, so no other connection can ever be told of a frame
//     that is not in the file; and an error of that write fails the commit;
//   - before anything else is done with the log through this connection: a
//     read, a sync, a truncation, its size, a file control, its close, and a
//     write anywhere but at the end of what is gathered;
//   - when kLogBufferBytes are gathered.
// A program killed with frames still gathered had not committed them: the
// same as a program killed before writing them. Databases and every other
// file go straight through, and so does a log whose header (and with it the
// page size) cannot be read.
//
// Internal to platform/files. A file is used by one connection at a time,
// as SQLite uses it; registering is thread-safe.
#ifndef PLATFORM_FILES_LOG_WRITE_BUFFER_H_
#define PLATFORM_FILES_LOG_WRITE_BUFFER_H_

#include <cstddef>

namespace vrx::sqlite_detail {

inline constexpr const char* kLogBufferVfs = "vrx-log-buffer";
// Below 128 KiB: the default layer writes no more than 128 KiB - 1 bytes in
// one call (larger counts are cut to their low 17 bits).
inline constexpr std::size_t kLogBufferBytes = 120u << 10;

// Registers the layer over the VFS that is the default at the first call
// (once per process) and returns its name, to pass to sqlite3_open_v2.
// Null when it could not be registered: SQLite's default is then used.
const char* log_buffer_vfs();

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_LOG_WRITE_BUFFER_H_
