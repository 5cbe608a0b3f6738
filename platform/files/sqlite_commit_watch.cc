#include "platform/files/sqlite_commit_watch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/files/sqlite_connection.h"

namespace vrx::sqlite_detail {

CommitWatch::CommitWatch(sqlite3* db) {
  // Only a database in WAL mode has the index. Asking the file for it on
  // another would open a shared-memory file that SQLite never closes.
  Statement mode(db, "PRAGMA journal_mode");
  if (mode.step() != SQLITE_ROW || mode.column_blob(0) != "wal") return;
  mode = Statement();
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
      file != nullptr && file->pMethods != nullptr && file->pMethods->iVersion >= 2 &&
      file->pMethods->xShmMap != nullptr) {
    file_ = file;
  }
}

bool CommitWatch::mark(Mark& out) const {
  if (file_ == nullptr) return false;
  volatile void* region = nullptr;
  // Maps nothing new (bExtend 0): only the region SQLite itself has mapped.
  if (file_->pMethods->xShmMap(file_, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) {
    return false;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile unsigned char* header = static_cast<const volatile unsigned char*>(region);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = header[i];
  return true;
}

bool CommitWatch::one_commit_apart(const Mark& before, const Mark& after, int frames) {
  auto frames_in = [](const Mark& m) {
    std::uint32_t value;
    std::memcpy(&value, m.data() + 16, sizeof value);
    return value;
  };
  return frames > 0 && same_log(before, after) &&
         frames_in(after) == static_cast<std::uint32_t>(frames) &&
         frames_in(after) > frames_in(before);
}

bool CommitWatch::same_log(const Mark& a, const Mark& b) {
  return std::memcmp(a.data() + 32, b.data() + 32, 8) == 0;
}

bool CommitWatch::log_state(LogState& out) const {
  out = LogState{};
  Mark header;
  if (!mark(header)) return false;
  volatile void* region = nullptr;
  if (file_->pMethods->xShmMap(file_, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) {
    return false;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile unsigned char* index = static_cast<const volatile unsigned char*>(region);
  std::uint32_t backfilled = 0;
  unsigned char bytes[sizeof backfilled];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = index[96 + i];
  std::memcpy(&backfilled, bytes, sizeof backfilled);
  std::memcpy(&out.pages, header.data() + 16, sizeof out.pages);
  out.copied = std::min(backfilled, out.pages);
  // Read lock 0 is held by readers of the file alone; 1 to 4 by readers of
  // the log (SQLite's lock slots 3 to 7).
  for (int reader = 0; reader < 5; ++reader) {
    const int slot = 3 + reader;
    const int rc =
        file_->pMethods->xShmLock(file_, slot, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE);
    if (rc == SQLITE_OK) {
      file_->pMethods->xShmLock(file_, slot, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    } else if ((rc & 0xff) == SQLITE_BUSY && (reader > 0 || out.copied < out.pages)) {
      out.held_by_reader = true;
    }
  }
  return true;
}

}  // namespace vrx::sqlite_detail
