#include "platform/files/checkpointer.h"

#include <algorithm>
#include <chrono>

#include "platform/files/sqlite_connection.h"

namespace vrx::sqlite_detail {

namespace {

int on_commit(void* file, sqlite3*, const char*, int frames) {
  static_cast<Checkpointer::File*>(file)->committed_frames = frames;
  return SQLITE_OK;
}

std::uint64_t page_size_of(sqlite3* db) {
  Statement page_size(db, "PRAGMA page_size");
  return page_size.step() == SQLITE_ROW ? static_cast<std::uint64_t>(page_size.column_int64(0))
                                        : 4096;
}

}  // namespace

Checkpointer& Checkpointer::shared() {
  static Checkpointer checkpointer;
  return checkpointer;
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::set_limits(std::uint64_t start_bytes, std::uint64_t max_bytes) {
  std::lock_guard lock(mutex_);
  start_bytes_ = start_bytes;
  max_bytes_ = std::max(start_bytes, max_bytes);
}

void Checkpointer::start_thread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

std::shared_ptr<Checkpointer::File> Checkpointer::add(sqlite3* db) {
  auto file = std::make_shared<File>();
  file->owner = db;
  if (const char* name = sqlite3_db_filename(db, "main"); name != nullptr) file->path = name;
  const std::uint64_t page_size = std::max<std::uint64_t>(page_size_of(db), 512);
  std::uint64_t max_bytes = 0;
  {
    std::lock_guard lock(mutex_);
    file->start_frames = std::max<std::uint64_t>(start_bytes_ / page_size, 1);
    file->max_frames = std::max<std::uint64_t>(max_bytes_ / page_size, file->start_frames);
    max_bytes = max_bytes_;
    start_thread();
  }
  // A log that grew past its usual size while a reader held it is cut back
  // by the first commit that starts it again.
  Statement limit(db, "PRAGMA journal_size_limit = " + std::to_string(max_bytes));
  limit.step();
  // Replaces SQLite's automatic checkpoint, which is a hook of the same kind.
  sqlite3_wal_hook(db, on_commit, file.get());
  return file;
}

void Checkpointer::after_commit(const std::shared_ptr<File>& shared_file) {
  if (!shared_file) return;
  File& file = *shared_file;
  const auto frames = static_cast<std::uint64_t>(std::max(file.committed_frames, 0));
  std::unique_lock lock(mutex_);
  if (frames < file.log_frames) {  // the log started again from its beginning
    file.copied = 0;
    ++file.log_starts;
  }
  file.log_frames = frames;
  auto waiting = [&] { return frames - std::min(file.copied, frames); };
  auto ask = [&] {
    if (file.queued || file.busy) return;
    file.queued = true;
    queue_.push_back(shared_file);
    work_.notify_one();
  };
  // Once the log holds start_frames pages, checkpoints follow one another
  // while anything is left to copy: the log is full sooner or later (a
  // deletion writes faster than a checkpoint copies), and the less is left
  // to copy then, the shorter the commit's wait. (Asked only once start_frames
  // more pages were waiting, the checkpoints took less CPU but left that much
  // to copy at the full log: the deletion of a brand waited 0.56 s instead
  // of 0.07 s and took 2.57 s instead of 2.30 s.)
  if (frames < file.start_frames || waiting() == 0) return;
  ask();
  if (frames < file.max_frames || file.held) return;
  // The log is full: wait for a checkpoint taken up after this commit (one
  // under way copies only what it found) to end, so that the next commit
  // starts the log again from its beginning. (The log only starts again when
  // a write finds it all copied.) One is enough: when it leaves pages
  // behind, a reader holds them, and the log grows instead (see the header).
  const auto t0 = std::chrono::steady_clock::now();
  const auto give_up = t0 + std::chrono::seconds(30);
  const std::uint64_t begun = file.taken_up;
  while (file.checkpoints <= begun && std::chrono::steady_clock::now() < give_up) {
    ask();
    const std::uint64_t ended = file.checkpoints;
    done_.wait_until(lock, give_up, [&] { return file.checkpoints > ended && !file.busy; });
  }
  if (waiting() > 0) file.held = true;
  ++statistics_.waits;
  statistics_.wait_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Checkpointer::remove(const std::shared_ptr<File>& file) {
  if (!file) return;
  sqlite3_wal_hook(file->owner, nullptr, nullptr);
  Connection connection;
  {
    std::unique_lock lock(mutex_);
    std::erase_if(queue_,
                  [&](const std::shared_ptr<File>& queued) { return queued.get() == file.get(); });
    file->queued = false;
    done_.wait(lock, [&] { return !file->busy; });
    connection = std::move(file->connection);
  }
  connection.close();
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<File> file = std::move(queue_.front());
    queue_.pop_front();
    file->queued = false;
    file->busy = true;
    ++file->taken_up;
    const std::uint64_t log_starts = file->log_starts;
    lock.unlock();
    checkpoint(*file, log_starts);
    lock.lock();
    file->busy = false;
    done_.notify_all();
  }
}

void Checkpointer::checkpoint(File& file, std::uint64_t log_starts) {
  const auto t0 = std::chrono::steady_clock::now();
  int rc = SQLITE_OK;
  if (!file.connection) {
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(file.path.c_str(), &raw,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                         engine_vfs());
    file.connection = Connection(raw);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(raw, kBusyTimeoutMs);
      file.connection.exec("PRAGMA synchronous = NORMAL");
      file.watch = CommitWatch(raw);
    } else {
      file.connection.close();  // tried again at the next checkpoint
    }
  }
  int log = 0, copied = 0;
  // The log the checkpoint works on: it cannot start again before every
  // frame has been copied back, which is this checkpoint's end at the soonest.
  CommitWatch::Mark log_at_start{};
  const bool log_known = rc == SQLITE_OK && file.watch.mark(log_at_start);
  // A passive checkpoint never waits: it meets "busy" while a commit is
  // rewriting the log's index header, and then simply tries again.
  for (int attempt = 0; rc == SQLITE_OK; ++attempt) {
    rc = sqlite3_wal_checkpoint_v2(file.connection.get(), "main", SQLITE_CHECKPOINT_PASSIVE, &log,
                                   &copied);
    if ((rc & 0xff) != SQLITE_BUSY || attempt == 20) break;
    rc = SQLITE_OK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lock(mutex_);
  ++statistics_.checkpoints;
  statistics_.seconds += seconds;
  ++file.checkpoints;
  file.failed_last = rc != SQLITE_OK;
  if (rc != SQLITE_OK) {
    ++statistics_.failed;
    statistics_.last_error = rc;
    return;
  }
  // Counted from the log's beginning: what the last checkpoint had copied
  // is not new when it was made on the same log (not started again since).
  const auto copied_now = static_cast<std::uint64_t>(std::max(copied, 0));
  const bool same_log = log_known && file.last_log_known &&
                        CommitWatch::same_log(log_at_start, file.last_log);
  const std::uint64_t copied_before = same_log ? file.last_copied : 0;
  statistics_.pages_copied += copied_now - std::min(copied_before, copied_now);
  file.last_log = log_at_start;
  file.last_log_known = log_known;
  file.last_copied = copied_now;
  // `copied` counts from the log's beginning. It is the current log's unless
  // a commit has seen the log start again since the checkpoint was taken up
  // (one that has not yet been seen resets it when it is).
  if (file.log_starts == log_starts) file.copied = std::max(file.copied, copied_now);
  // Everything the log held was copied: no reader holds it (any more), and
  // a full log is waited for again, so that it starts again.
  if (copied_now >= static_cast<std::uint64_t>(std::max(log, 0))) file.held = false;
}

CheckpointStatistics Checkpointer::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

}  // namespace vrx::sqlite_detail

namespace vrx {

CheckpointStatistics checkpoint_statistics() {
  return sqlite_detail::Checkpointer::shared().statistics();
}

}  // namespace vrx
