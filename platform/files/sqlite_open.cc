#include "platform/files/sqlite_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/file_description.h"
#include "platform/files/sqlite_layout.h"

namespace vrx::sqlite_detail {
namespace {

OpenedDatabase failed(FileStatus status, std::string detail) {
  return {status, std::move(detail), Connection()};
}

// Reads the first 100 bytes through SQLite's own descriptor (never a second
// descriptor of ours: closing it would drop SQLite's locks on the file) and
// decides whether this is a sound database of ours.
OpenedDatabase check_header(sqlite3* db, const std::filesystem::path& path,
                            const FileDescription& description) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return failed(FileStatus::damaged(), "cannot reach the database file");
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    return failed(FileStatus::damaged(), "cannot read the file size");
  }
  std::array<unsigned char, 100> header{};
  if (size < static_cast<sqlite3_int64>(header.size()) ||
      file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) {
    return failed(FileStatus::damaged(), "the file is too short to be a database");
  }
  if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
    return failed(FileStatus::damaged(), "the file is not a database");
  }
  std::uint32_t page_size = big_endian(&header[16], 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0 ||
      size % page_size != 0) {
    return failed(FileStatus::damaged(), "the database is damaged (size or page size)");
  }
  // The header's page count is only current when no write-ahead log holds
  // newer pages that a checkpoint has not yet copied back.
  std::uint32_t change_counter = big_endian(&header[24], 4);
  std::uint32_t page_count = big_endian(&header[28], 4);
  std::uint32_t valid_for = big_endian(&header[92], 4);
  struct stat wal = {};
  std::string wal_path = path.string() + "-wal";
  bool wal_has_pages = ::stat(wal_path.c_str(), &wal) == 0 && wal.st_size > 0;
  if (!wal_has_pages && valid_for == change_counter &&
      static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(page_count) * page_size) {
    return failed(FileStatus::damaged(), "the database is truncated");
  }
  if (big_endian(&header[68], 4) != kApplicationId) {
    return failed(FileStatus::conflicting_file(), "the database is not an indexed file");
  }
  if (big_endian(&header[60], 4) != description_tag(description)) {
    return failed(FileStatus::conflicting_file(),
                  "the file's record length or keys differ from the catalogue");
  }
  return {FileStatus::success(), {}, Connection()};
}

// What the file's table of records and its indexes lack of what the
// description implies (empty when nothing): the columns seq, k0..kn and
// data in this order, seq the row id numbered with AUTOINCREMENT (so that
// numbers are never given again: they name the record locks); for each key
// an index that is not partial, on kN (unique) or on kN and seq (duplicates,
// in write order). Other indexes may be there. Read from the schema SQLite
// has already loaded: no page of the file is read.
std::string schema_problem(sqlite3* db, const FileDescription& d) {
  std::string expected = "seq,";
  for (std::size_t n = 0; n < d.keys.size(); ++n) expected += "k" + std::to_string(n) + ",";
  expected += "data";
  std::string found;
  Statement columns(db, "PRAGMA table_info(records)");  // cid, name, ...
  int rc;
  while ((rc = columns.step()) == SQLITE_ROW) {
    if (!found.empty()) found += ",";
    found += columns.column_blob(1);
  }
  if (rc != SQLITE_DONE) return failure_text(db, rc);
  if (found.empty()) return "the file has no table of records";
  if (found != expected) return "the table of records has the columns " + found;
  int autoincrement = 0;
  if (sqlite3_table_column_metadata(db, "main", "records", "seq", nullptr, nullptr, nullptr,
                                    nullptr, &autoincrement) != SQLITE_OK ||
      autoincrement == 0) {
    return "the records' sequence numbers are not row ids given once";
  }
  std::vector<bool> served(d.keys.size(), false);
  Statement indexes(db, "PRAGMA index_list(records)");  // seq, name, unique, origin, partial
  while ((rc = indexes.step()) == SQLITE_ROW) {
    if (indexes.column_int64(4) != 0) continue;  // a partial index serves no key
    const bool unique = indexes.column_int64(2) != 0;
    std::string quoted = "\"";
    for (char c : indexes.column_blob(1)) quoted.append(c == '"' ? 2 : 1, c);
    Statement info(db, "PRAGMA index_info(" + quoted + "\")");  // seqno, cid, name
    std::string on;
    int info_rc;
    while ((info_rc = info.step()) == SQLITE_ROW) {
      if (!on.empty()) on += ",";
      on += info.column_int64(1) < 0 ? std::string_view("?") : info.column_blob(2);
    }
    if (info_rc != SQLITE_DONE) return failure_text(db, info_rc);
    for (std::size_t n = 0; n < d.keys.size(); ++n) {
      const std::string k = "k" + std::to_string(n);
      const bool duplicates = d.keys[n].duplicates;
      if (unique == !duplicates && on == (duplicates ? k + ",seq" : k)) served[n] = true;
    }
  }
  if (rc != SQLITE_DONE) return failure_text(db, rc);
  for (std::size_t n = 0; n < served.size(); ++n) {
    if (!served[n]) return "key " + std::to_string(n) + " has lost its index";
  }
  return {};
}

// One attempt at opening the file; `st` gets what stood at the path before.
OpenedDatabase open_attempt(const std::filesystem::path& path, const FileDescription& description,
                            OpenMode mode, Sharing sharing, struct stat& st) {
  const bool exclusive = sharing == Sharing::exclusive;
  if (exclusive && mode != OpenMode::input_output) {
    return failed(FileStatus::no_permission(), "an exclusive open must be for input-output");
  }
  if (std::string problem = description_problem(description); !problem.empty()) {
    return failed(FileStatus::conflicting_file(), problem);
  }
  const bool update = mode == OpenMode::input_output;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    return failed(status_from_failure(FailedStep::open, 0, err), std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) {
    return failed(FileStatus::no_permission(), "a directory stands at the path");
  }
  if (!S_ISREG(st.st_mode)) {
    return failed(FileStatus::no_permission(), "not a regular file");
  }
  if (::access(path.c_str(), update ? (R_OK | W_OK) : R_OK) != 0) {
    int err = errno;
    return failed(status_from_failure(FailedStep::open, 0, err), std::strerror(err));
  }
  if (update && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return failed(FileStatus::no_permission(), "the file is read-only");
  }

  sqlite3* raw = nullptr;
  int flags = (update ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, engine_vfs());
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    return failed(failure_status(raw, rc, FailedStep::open), failure_text(raw, rc));
  }
  // Until open_indexed_database knows that this is the file at the path, a
  // close must neither checkpoint nor remove the log: "-wal" and "-shm" are
  // found by name, and a file put in place of this one meanwhile (a
  // rebuild) owns them.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (update && sqlite3_db_readonly(raw, "main") == 1) {
    return failed(FileStatus::no_permission(), "the file cannot be written");
  }
  if (exclusive) {
    // Before anything is read: the first read then takes the file's
    // exclusive lock, or fails at once when another connection holds its
    // shared one (every connection to a file in WAL mode holds that from
    // its first read until it closes).
    Statement locking(raw, "PRAGMA locking_mode = EXCLUSIVE");
    if (locking.step() != SQLITE_ROW || locking.column_blob(0) != "exclusive") {
      locking = Statement();
      return failed(FileStatus::damaged(), "cannot take the file for this connection alone");
    }
  }
  OpenedDatabase header = check_header(raw, path, description);
  if (!header.status.ok()) {
    return header;
  }
  sqlite3_busy_timeout(raw, exclusive ? 0 : kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // Commits are durable once a checkpoint has synced them; a crash loses at
  // most the last ones and never the file's soundness.
  connection.exec("PRAGMA synchronous = NORMAL");
  // Fewer, larger checkpoints while deletions are committed every 20 ms.
  // (Deleting a brand, 164,000 records: 1,000 was slower; 16,384 was faster
  // on small files but slower on large ones (page look-ups that miss the
  // cache probably search a longer log); 4,096 was no different.)
  connection.exec("PRAGMA wal_autocheckpoint = 8192");
  // Deleted records are zeroed inside their pages only when that costs no
  // extra page writes (the Debian build would zero every freed page).
  connection.exec("PRAGMA secure_delete = FAST");
  // A file opened for update gets an 8 MB page cache (SQLite's default is
  // 2 MB). Deleting a brand reads the index pages it changes, and the inner
  // pages of a large scattered index (some 7 to 15 MB for 6 million
  // movements) are read again for nearly every deletion when the cache
  // cannot hold most of them. Memory stays bounded whatever the file size:
  // three files written, 24 MB at most. Memory-mapped I/O stays off: mapped
  // pages count as resident memory, which would then grow with the size of
  // the file (a brand's deletion on a 360 MB set peaked at 99 MB, no
  // faster).
  if (update) connection.exec("PRAGMA cache_size = -8192");

  Statement meta(raw, "SELECT value FROM vrx_meta WHERE name = 'description'");
  rc = meta.step();
  if (rc != SQLITE_ROW) {
    FileStatus status = rc == SQLITE_DONE ? FileStatus::conflicting_file()
                                          : failure_status(raw, rc, FailedStep::open);
    std::string detail =
        rc == SQLITE_DONE ? "the file does not describe itself" : failure_text(raw, rc);
    meta = Statement();
    return failed(status, detail);
  }
  bool same = meta.column_blob(0) == description_text(description);
  meta = Statement();
  if (!same) {
    return failed(FileStatus::conflicting_file(),
                  "the file's record length or keys differ from the catalogue");
  }
  // The file says it is this indexed file; a table or an index that does
  // not match what it says is damage.
  if (std::string problem = schema_problem(raw, description); !problem.empty()) {
    return failed(FileStatus::damaged(), problem);
  }
  return {FileStatus::success(), {}, std::move(connection)};
}
}  // namespace

OpenedDatabase open_indexed_database(const std::filesystem::path& path,
                                     const FileDescription& description, OpenMode mode,
                                     Sharing sharing) {
  // A file can be replaced by another (rename(2), as a rebuild does) while
  // an open waits for SQLite's lock on it; the open then holds the old file,
  // which nobody else will ever see, together with the new file's log.
  // Such an open is dropped harmlessly and made again on the new file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat before = {};
    OpenedDatabase opened = open_attempt(path, description, mode, sharing, before);
    struct stat now = {};
    const bool same_file = ::stat(path.c_str(), &now) == 0 && now.st_dev == before.st_dev &&
                           now.st_ino == before.st_ino;
    if (same_file || before.st_ino == 0) {
      if (opened.connection) {
        sqlite3_db_config(opened.connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      }
      return opened;
    }
  }
  return failed(FileStatus::record_locked(), "the file was replaced while it was being opened");
}

}  // namespace vrx::sqlite_detail
