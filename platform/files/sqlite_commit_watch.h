// Whether any program has committed to a file in WAL mode since a given
// moment, and the state of its log, read from SQLite's WAL index.
//
// Internal to platform/files. Objects are used from one thread.
#ifndef PLATFORM_FILES_SQLITE_COMMIT_WATCH_H_
#define PLATFORM_FILES_SQLITE_COMMIT_WATCH_H_

#include <sqlite3.h>

#include <array>
#include <cstdint>

namespace vrx::sqlite_detail {

// Tells whether any program has committed to a WAL database since a given
// moment, without a transaction: the header of SQLite's WAL index, in
// SQLite's own shared memory (reached through SQLite's file object, never a
// descriptor of ours), changes with every commit and every restart of the
// log. Unavailable (mark() fails) for a database not in WAL mode when the
// watch is made, or before the connection's first read has mapped the index.
class CommitWatch {
 public:
  using Mark = std::array<unsigned char, 48>;
  CommitWatch() = default;
  explicit CommitWatch(sqlite3* db);
  bool mark(Mark& out) const;

  // Whether `after` differs from `before` by one commit alone, the one that
  // left `frames` frames in the log: the same log (its salts), and exactly
  // that many frames. Another program's commit, before or after it, would
  // have added frames or started the log again. (The header's layout is
  // SQLite's documented WAL-index format: mxFrame at byte 16, the salts at
  // 32, in the machine's byte order.)
  static bool one_commit_apart(const Mark& before, const Mark& after, int frames);
  // Whether two marks are of the same log: the log has not started again
  // from its beginning in between (its salts are the same).
  static bool same_log(const Mark& a, const Mark& b);

  // The log as the WAL index shows it: its pages (frames), how many of them
  // are copied back into the file, and whether another connection (another
  // program) reads through it: one holding a read mark on it, which keeps
  // it from starting again, or one reading the file itself while pages wait
  // to be copied (SQLite's documented WAL-index layout: nBackfill at byte
  // 96, the read locks from byte 120). The read locks are tried, never
  // waited for, on SQLite's own file object. Call it outside a transaction
  // of this connection. False when the file has no index.
  struct LogState {
    std::uint32_t pages = 0;
    std::uint32_t copied = 0;
    bool held_by_reader = false;
  };
  bool log_state(LogState& out) const;

 private:
  sqlite3_file* file_ = nullptr;
};

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_COMMIT_WATCH_H_
