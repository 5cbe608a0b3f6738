// Checkpoints of the files this process writes, made by a thread of their
// own so that the program deleting records does not wait for them.
//
// A checkpoint copies the pages committed to a file's write-ahead log back
// into the file and syncs both. Left to the committing connection (SQLite's
// automatic checkpoint), that copy and its two syncs fall in the middle of a
// deletion every few thousand pages. Here a file opened for update has its
// automatic checkpoints turned off; after each of its commits, once its log
// holds start_frames pages and some are not yet copied back, its checkpoint
// is asked of the checkpointing thread (unless one is asked or under way),
// which runs it on a connection of its own. The checkpoint is passive: it
// neither waits for nor blocks a writer, and copies what was committed when
// it began.
//
// Durability is unchanged: a commit is in the log when it returns, safe
// from a killed program; the next checkpoint syncs it, safe from a power
// cut. Once a log holds max_frames pages, the committing handle waits for
// one checkpoint taken up after its commit to end (never more than one,
// and never by spinning), which normally copies all of the log back, so
// that the next commit starts the log again from its beginning: the log
// stays bounded. When that checkpoint could not copy everything, another
// program's read transaction holds the log (it still reads the pages the
// log replaces, or the log itself), or the checkpoint failed: waiting longer
// would only stall the deletion for as long as that reader stays. The log is
// then left to grow past its usual size, and commits do not wait for it,
// until the reader has gone: then a checkpoint (asked after each commit, as
// always) copies all it finds, a full log is waited for again, the commit
// after that starts the log again, and the log file is cut back to
// max_bytes (SQLite's journal_size_limit, set on the handle's connection).
// A checkpoint that fails (a full disk, an I/O error) leaves the pages in
// the log, where every reader finds them; the next one tries again, and the
// last connection to close a file makes a final one, as SQLite does.
//
// Internal to platform/files. Thread-safe.
#ifndef PLATFORM_FILES_CHECKPOINTER_H_
#define PLATFORM_FILES_CHECKPOINTER_H_

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/files/sqlite_commit_watch.h"
#include "platform/files/sqlite_connection.h"
#include "platform/files/sqlite_statistics.h"

namespace vrx::sqlite_detail {

class Checkpointer {
 public:
  // One file written by this process, as the checkpointer knows it.
  class File {
   public:
    sqlite3* owner = nullptr;  // the handle's connection
    std::string path;
    std::uint64_t start_frames = 0;
    std::uint64_t max_frames = 0;
    // Frames in the log after the owner's last commit, from SQLite's WAL
    // hook (called on the owner's thread, read there); -1 until a commit.
    int committed_frames = -1;

    // Under the checkpointer's mutex:
    bool queued = false;
    bool busy = false;             // the thread is checkpointing it
    std::uint64_t log_frames = 0;  // as last seen after a commit
    std::uint64_t copied = 0;      // frames of the log copied back
    std::uint64_t log_starts = 0;  // times the log was seen to start again
    std::uint64_t taken_up = 0;    // checkpoints of it begun so far
    std::uint64_t checkpoints = 0;  // made of it so far
    bool failed_last = false;       // the last one ended by an error
    // A full log's checkpoint left pages behind (a reader holds them, or it
    // failed): commits do not wait again until a checkpoint copies all the
    // log held when it began.
    bool held = false;
    // For the statistics: the log as the thread's last checkpoint began on
    // it (when known), and the frames it had copied back by its end.
    CommitWatch::Mark last_log{};
    bool last_log_known = false;
    std::uint64_t last_copied = 0;

    // The thread's own connection, opened at the first checkpoint, and the
    // watch on its log. Touched by the thread while `busy`, by remove() once
    // neither queued nor busy.
    Connection connection;
    CommitWatch watch;
  };

  // The process's checkpointer; its thread starts with the first file.
  static Checkpointer& shared();

  Checkpointer() = default;
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Takes over the checkpoints of the database behind `db` (a connection
  // opened for update): turns its automatic checkpoints off. The returned
  // file must be given back to remove() before `db` closes.
  std::shared_ptr<File> add(sqlite3* db);
  // Called by the file's handle after each commit of its connection.
  void after_commit(const std::shared_ptr<File>& file);
  // Ends the file's checkpoints here: waits for one under way and closes the
  // thread's connection to it. The handle's own connection, closed after,
  // makes the final checkpoint.
  void remove(const std::shared_ptr<File>& file);

  // Log sizes in bytes: a checkpoint is asked for at `start`, a commit waits
  // at `max`, and a log that grew past `max` is cut back to it when it starts
  // again. Applies to files added after.
  void set_limits(std::uint64_t start_bytes, std::uint64_t max_bytes);

  CheckpointStatistics statistics() const;

 private:
  void run();
  // `log_starts`: the file's count when the checkpoint was taken up.
  void checkpoint(File& file, std::uint64_t log_starts);
  void start_thread();

  mutable std::mutex mutex_;
  std::condition_variable work_;  // a file queued, or stopping
  std::condition_variable done_;  // a checkpoint ended
  std::deque<std::shared_ptr<File>> queue_;
  std::thread thread_;
  bool stopping_ = false;
  std::uint64_t start_bytes_ = 16u << 20;
  std::uint64_t max_bytes_ = 128u << 20;
  CheckpointStatistics statistics_;
};

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_CHECKPOINTER_H_
