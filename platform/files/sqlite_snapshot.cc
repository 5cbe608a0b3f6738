#include "platform/files/sqlite_snapshot.h"

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_admin_steps.h"
#include "platform/files/sqlite_connection.h"
#include "platform/files/sqlite_open.h"

namespace vrx {

using sqlite_detail::Connection;
using sqlite_detail::OpenedDatabase;
using sqlite_detail::open_failure;
using sqlite_detail::Statement;
using sqlite_detail::sync_path;
using sqlite_detail::with_suffix;

namespace {

// Pages copied by one step of the online backup: a progress report each
// (8 MB at 2048-byte pages).
constexpr int kPagesPerStep = 4096;
// A step that meets a lock is tried again, this many times 10 ms at most.
constexpr int kBusyRetries = 500;

// Removes a file and what SQLite keeps beside it; errors are of no concern.
void remove_with_companions(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(with_suffix(path, suffix), ignored);
  }
}

Status sqlite_failure(const std::filesystem::path& path, sqlite3* db, int rc,
                      const std::string& what) {
  return Status::damaged(path.string() + ": " + what + ": " + sqlite_detail::failure_text(db, rc));
}

// The online backup of every page of `source` (in its read transaction)
// into the empty database of `target`.
Status copy_pages(sqlite3* source, sqlite3* target, const std::filesystem::path& source_path,
                  const SnapshotOptions& options) {
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr) {
    return sqlite_failure(source_path, target, sqlite3_errcode(target), "cannot start the copy");
  }
  int rc = SQLITE_OK;
  int busy = 0;
  while ((rc = sqlite3_backup_step(backup, kPagesPerStep)) != SQLITE_DONE) {
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (++busy > kBusyRetries) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (rc != SQLITE_OK) break;
    busy = 0;
    const int total = sqlite3_backup_pagecount(backup);
    if (options.progress && total > 0) {
      options.progress(1.0 - static_cast<double>(sqlite3_backup_remaining(backup)) / total);
    }
  }
  const int finish = sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE && finish != SQLITE_OK) rc = finish;
  if (rc != SQLITE_DONE) return sqlite_failure(source_path, target, rc, "cannot copy the pages");
  if (options.progress) options.progress(1.0);
  return {};
}

// Syncs the complete copy at `partial` and renames it over `target`; on a
// failure the copy is removed and the target left as it was.
Status put_in_place(const std::filesystem::path& partial, const std::filesystem::path& target) {
  if (const int err = sync_path(partial, false); err != 0) {
    remove_with_companions(partial);
    return Status::damaged(partial.string() + ": cannot sync: " +
                           std::generic_category().message(err));
  }
  // Every connection to the copy is closed, and the last one copied its log
  // back: a log left with anything in it is a copy not finished.
  std::error_code ec;
  if (std::filesystem::file_size(with_suffix(partial, "-wal"), ec) > 0 && !ec) {
    remove_with_companions(partial);
    return Status::damaged(partial.string() + ": the copy's log was not written back");
  }
  // The new file replaces the target whole: a log or shared index of an
  // earlier file under that name would be read as this one's.
  std::error_code ignored;
  for (const std::filesystem::path& p : {partial, target}) {
    std::filesystem::remove(with_suffix(p, "-wal"), ignored);
    std::filesystem::remove(with_suffix(p, "-shm"), ignored);
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    remove_with_companions(partial);
    return Status::damaged(target.string() + ": cannot put the copy in place: " + ec.message());
  }
  if (const int err = sync_path(target.parent_path(), true); err != 0) {
    return Status::damaged(target.parent_path().string() +
                           ": cannot sync the folder: " + std::generic_category().message(err));
  }
  return {};
}

}  // namespace

Result<std::uint64_t> snapshot_file(const std::filesystem::path& source,
                                    const FileDescription& description,
                                    const std::filesystem::path& target,
                                    const SnapshotOptions& options) {
  const std::filesystem::path partial = with_suffix(target, ".partial");
  remove_with_companions(partial);

  OpenedDatabase opened =
      sqlite_detail::open_indexed_database(source, description, OpenMode::input);
  if (!opened.status.ok()) return open_failure(source, opened);
  sqlite3* db = opened.connection.get();

  // One read transaction holds the moment copied: the records counted are
  // those the copy holds, whatever other programs commit meanwhile.
  std::uint64_t records = 0;
  {
    int rc = opened.connection.exec("BEGIN");
    Statement count(db, "SELECT count(*) FROM records");
    if (rc == SQLITE_OK) rc = count.step();
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_OK || rc == SQLITE_DONE) rc = SQLITE_ERROR;
      return sqlite_failure(source, db, rc, "cannot read the file");
    }
    records = static_cast<std::uint64_t>(count.column_int64(0));
  }

  Status copied;
  if (options.method == SnapshotMethod::online_backup) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(partial.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    Connection copy(raw);
    if (rc != SQLITE_OK) {
      copied = sqlite_failure(partial, raw, rc, "cannot create");
    } else {
      copied = copy_pages(db, raw, source, options);
    }
  } else {
    // VACUUM INTO reads in a transaction of its own; the count's is ended
    // first, and the records are counted again in the copy.
    opened.connection.exec("COMMIT");
    Statement vacuum(db, "VACUUM INTO ?");
    sqlite3_bind_text(vacuum.get(), 1, partial.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = vacuum.step();
    if (rc != SQLITE_DONE) {
      copied = sqlite_failure(source, db, rc, "cannot copy the file");
    } else {
      sqlite3* raw = nullptr;
      int orc = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr);
      Connection copy(raw);
      Statement count(raw, "SELECT count(*) FROM records");
      if (orc == SQLITE_OK) orc = count.step();
      if (orc != SQLITE_ROW) {
        copied = sqlite_failure(partial, raw, orc, "cannot read the copy");
      } else {
        records = static_cast<std::uint64_t>(count.column_int64(0));
      }
      count = Statement();
      // The copy is in the file's own journal mode, the log's, as the
      // original: nothing else opens it before it is renamed.
      if (copied.ok() && (orc = copy.exec("PRAGMA journal_mode = WAL")) != SQLITE_OK) {
        copied = sqlite_failure(partial, raw, orc, "cannot set the log mode");
      }
    }
  }
  opened.connection.exec("COMMIT");
  opened.connection.close();

  if (!copied.ok()) {
    remove_with_companions(partial);
    return copied;
  }
  if (Status placed = put_in_place(partial, target); !placed.ok()) return placed;
  return records;
}

Result<std::uint64_t> snapshot_through_admin(FileAdmin& source, const FileDescription& description,
                                             const std::filesystem::path& target) {
  // The records go through a file beside the target, and the new file is
  // made on a drive of its own there (the catalogue path under it), so
  // nothing is ever written under the target's name but by the rename.
  const std::filesystem::path records = with_suffix(target, ".records");
  const std::filesystem::path staging = with_suffix(target, ".partial.d");
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  auto cleanup = [&] {
    std::filesystem::remove(records, ignored);
    std::filesystem::remove_all(staging, ignored);
  };
  {
    std::ofstream out(records, std::ios::binary | std::ios::trunc);
    Status dumped = source.dump(description, DumpOrder::as_written(), out);
    out.close();
    if (dumped.ok() && !out) {
      dumped = Status::damaged(records.string() + ": cannot write the records");
    }
    if (!dumped.ok()) {
      cleanup();
      return dumped;
    }
  }
  SqliteFileAdmin copy(staging);
  std::ifstream in(records, std::ios::binary);
  Result<std::size_t> loaded = copy.load(description, in);
  if (!loaded.ok()) {
    cleanup();
    return loaded.status();
  }
  const Status placed = put_in_place(copy.path_of(description), target);
  cleanup();
  if (!placed.ok()) return placed;
  return static_cast<std::uint64_t>(*loaded);
}

}  // namespace vrx
