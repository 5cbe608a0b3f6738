#include "platform/files/sqlite_admin.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "platform/files/file_description.h"
#include "platform/files/record_locks.h"
#include "platform/files/sqlite_admin_steps.h"
#include "platform/files/sqlite_commit_watch.h"
#include "platform/files/sqlite_layout.h"
#include "platform/files/sqlite_store.h"

namespace vrx {
namespace sqlite_detail {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path p = path;
  p += suffix;
  return p;
}

std::string in_file(const std::filesystem::path& path, const std::string& message) {
  return path.string() + ": " + message;
}

Status open_failure(const std::filesystem::path& path, const OpenedDatabase& opened) {
  std::string message = in_file(
      path, "cannot open (status " + std::string(opened.status.code()) + "): " + opened.detail);
  const std::string_view code = opened.status.code();
  if (code == "35") return Status::not_found(std::move(message));
  if (code == "37") return Status::no_permission(std::move(message));
  if (code == "39") return Status::mismatch(std::move(message));
  if (code == "99") return Status::in_use(std::move(message));
  return Status::damaged(std::move(message));
}

namespace {

// Removes a file this process created, with SQLite's companions and the lock file.
void remove_created(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) {
    std::filesystem::remove(with_suffix(path, suffix), ignored);
  }
}

}  // namespace

Status create_file(const std::filesystem::path& path, const FileDescription& description,
                   std::size_t page_size) {
  if (std::string problem = description_problem(description); !problem.empty()) {
    return Status::invalid_argument(in_file(path, "invalid description: " + problem));
  }
  if (page_size == 0) {
    page_size = description.page_size != 0 ? description.page_size : kDefaultPageSize;
  }
  if (std::string problem = page_size_problem(page_size); !problem.empty()) {
    return Status::invalid_argument(in_file(path, "invalid description: " + problem));
  }
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return Status::already_exists(in_file(path, "the file exists already"));
  }
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return Status::no_permission(in_file(path, "cannot create the folder: " + ec.message()));
    }
  }
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  std::string error;
  if (rc != SQLITE_OK) {
    error = failure_text(raw, rc);
  } else if ((rc = connection.exec("PRAGMA page_size = " + std::to_string(page_size))) !=
                 SQLITE_OK ||
             // The page size is fixed by the first write, which this is.
             (rc = connection.exec("PRAGMA journal_mode = WAL")) != SQLITE_OK ||
             (rc = connection.exec("BEGIN IMMEDIATE;\n" + create_schema_sql(description) +
                                   "COMMIT;")) != SQLITE_OK) {
    error = failure_text(raw, rc);
  }
  connection.close();
  if (!error.empty()) {
    remove_created(path);
    return Status::damaged(in_file(path, "cannot create: " + error));
  }
  RecordLockFile locks;
  if (int err = locks.open_for_locking(path, true); err != 0) {
    remove_created(path);
    return Status::damaged(
        in_file(path, "cannot create the lock file: " + std::generic_category().message(err)));
  }
  return Status();
}

Result<CheckReport> check_file(const std::filesystem::path& path,
                               const FileDescription& description) {
  OpenedDatabase opened = open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) return open_failure(path, opened);
  sqlite3* db = opened.connection.get();
  CheckReport report;
  std::vector<std::string>& problems = report.problems;
  {
    Statement integrity(db, "PRAGMA integrity_check");
    int rc;
    while ((rc = integrity.step()) == SQLITE_ROW) {
      std::string_view line = integrity.column_blob(0);
      if (line != "ok") problems.push_back("integrity: " + std::string(line));
    }
    if (rc != SQLITE_DONE) {
      problems.push_back("integrity check failed: " + failure_text(db, rc));
    }
  }
  {
    std::string columns;
    for (std::size_t n = 0; n < description.keys.size(); ++n) {
      columns += ", k" + std::to_string(n);
    }
    Statement all(db, "SELECT seq, data" + columns + " FROM records ORDER BY seq");
    int rc;
    while ((rc = all.step()) == SQLITE_ROW) {
      std::int64_t seq = all.column_int64(0);
      std::string_view data = all.column_blob(1);
      std::string where = "record " + std::to_string(seq) + ": ";
      if (data.size() != description.record_length) {
        problems.push_back(where + "length " + std::to_string(data.size()) + " instead of " +
                           std::to_string(description.record_length));
        continue;
      }
      for (std::size_t n = 0; n < description.keys.size(); ++n) {
        if (all.column_blob(static_cast<int>(n) + 2) != key_in(data, description.keys[n])) {
          problems.push_back(where + "key " + std::to_string(n) + " differs from the record");
        }
      }
    }
    if (rc != SQLITE_DONE) {
      problems.push_back("cannot read the records: " + failure_text(db, rc));
    }
  }
  return report;
}

namespace {

// The file at `path` when one is there; not_found, saying where none is.
Result<std::filesystem::path> existing(std::filesystem::path path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  return Status::not_found("no file at " + path.string());
}

// The earliest record (by seq, which counts the records of a load into a
// new file from 1) whose unique alternate key `key` repeats an earlier
// record's; 0 when there is none or it cannot be told.
std::int64_t earliest_repeat(sqlite3* db, std::size_t key) {
  const std::string k = "k" + std::to_string(key);
  Statement repeat(db, "SELECT min(seq) FROM (SELECT seq, row_number() OVER (PARTITION BY " + k +
                           " ORDER BY seq) AS n FROM records) WHERE n > 1");
  if (repeat.step() != SQLITE_ROW) return 0;
  return repeat.column_int64(0);  // NULL reads as 0
}

std::string order_by(const FileDescription& description, std::size_t key) {
  std::string k = "k" + std::to_string(key);
  return description.keys[key].duplicates ? k + ", seq" : k;
}

// One integer from a query, or nothing when there is no row or it fails.
std::optional<std::int64_t> query_int(sqlite3* db, const std::string& sql) {
  Statement statement(db, sql);
  if (statement.step() != SQLITE_ROW) return std::nullopt;
  return statement.column_int64(0);
}

}  // namespace
}  // namespace sqlite_detail

using sqlite_detail::Connection;
using sqlite_detail::OpenedDatabase;
using sqlite_detail::ResetOnExit;
using sqlite_detail::Statement;
using sqlite_detail::failure_text;
using sqlite_detail::in_file;
using sqlite_detail::open_failure;

std::filesystem::path SqliteFileAdmin::path_of(const FileDescription& description) const {
  return map_catalogue_path(description.catalogue_path, drive_);
}

Status SqliteFileAdmin::create(const FileDescription& description) {
  return sqlite_detail::create_file(path_of(description), description);
}

Result<bool> SqliteFileAdmin::exists(const FileDescription& description) {
  std::error_code ec;
  const bool there = std::filesystem::exists(std::filesystem::symlink_status(path_of(description), ec));
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Status::no_permission(in_file(path_of(description), ec.message()));
  }
  return there;
}

Status SqliteFileAdmin::remove(const FileDescription& description) {
  const std::filesystem::path path = path_of(description);
  Result<std::filesystem::path> found = sqlite_detail::existing(path);
  if (!found.ok()) return found.status();
  // SQLite's companions go too; the lock file stays: another program may
  // hold locks in it, and a new lock file beside it would hide them.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::filesystem::path p = sqlite_detail::with_suffix(path, suffix);
    std::error_code ec;
    if (std::filesystem::exists(p, ec) && !std::filesystem::remove(p, ec)) {
      return Status::no_permission("cannot remove " + p.string() + ": " + ec.message());
    }
  }
  return Status();
}

Result<std::size_t> SqliteFileAdmin::load(const FileDescription& description, std::istream& in,
                                          const LoadProgress& progress) {
  const std::filesystem::path path = path_of(description);
  std::error_code ec;
  bool created = false;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (Status made = sqlite_detail::create_file(path, description); !made.ok()) return made;
    created = true;
  }

  Status outcome;
  std::size_t count = 0;
  {
    OpenedDatabase opened =
        sqlite_detail::open_indexed_database(path, description, OpenMode::input_output);
    if (!opened.status.ok()) {
      Status failure = open_failure(path, opened);
      if (created) sqlite_detail::remove_created(path);
      return failure;
    }
    Connection& connection = opened.connection;
    sqlite3* db = connection.get();
    connection.exec("PRAGMA cache_size = -32768");
    int rc = connection.exec("BEGIN IMMEDIATE");
    // Into a file made for this load, the alternate-key indexes are dropped
    // and made again from the rows before the commit, in the same
    // transaction and with the same statements as the schema: one sort
    // instead of a B-tree insertion per record, which for keys that arrive
    // out of order (movements by date) means a cache miss and a page spilled
    // to the log for nearly every record. A repeated unique key is then found
    // when its index is made, and named by its record as before.
    std::vector<std::size_t> deferred;
    if (rc == SQLITE_OK && created) {
      for (std::size_t n = 1; n < description.keys.size() && rc == SQLITE_OK; ++n) {
        rc = connection.exec("DROP INDEX " + sqlite_detail::index_name(n));
        if (rc == SQLITE_OK) deferred.push_back(n);
      }
    }
    if (rc != SQLITE_OK) {
      outcome = Status::damaged("cannot begin the load: " + failure_text(db, rc));
    } else {
      Statement insert(db, sqlite_detail::insert_sql(description));
      const std::size_t length = description.record_length;
      const int data_column = static_cast<int>(description.keys.size()) + 1;
      std::string record(length, '\0');
      // The record a failure names (from 1); 0: none.
      std::size_t failed_record = 0;
      while (outcome.ok()) {
        in.read(record.data(), static_cast<std::streamsize>(length));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (got < length) {
          outcome = Status::invalid_argument("record " + std::to_string(count + 1) +
                                             " is short: " + std::to_string(got) + " bytes of " +
                                             std::to_string(length));
          failed_record = count + 1;
          break;
        }
        ResetOnExit reset(insert);
        for (std::size_t n = 0; n < description.keys.size(); ++n) {
          insert.bind_blob(static_cast<int>(n) + 1, key_in(record, description.keys[n]));
        }
        insert.bind_blob(data_column, record);
        rc = insert.step();
        if (rc == SQLITE_DONE) {
          ++count;
          if (progress && count % 10000 == 0) progress(count);
        } else if ((rc & 0xff) == SQLITE_CONSTRAINT) {
          outcome = Status::duplicate_key("record " + std::to_string(count + 1) +
                                          ": a record with the same key exists already (" +
                                          sqlite3_errmsg(db) + ")");
          failed_record = count + 1;
        } else {
          outcome = Status::damaged("record " + std::to_string(count + 1) + ": " +
                                    failure_text(db, rc));
          failed_record = count + 1;
        }
      }
      insert = Statement();
      if (outcome.ok() && in.bad()) {
        outcome = Status::invalid_argument("cannot read the records");
        failed_record = count + 1;
      }
      bool repeated_key = false;
      for (std::size_t n : deferred) {
        if (!outcome.ok()) break;
        rc = connection.exec(sqlite_detail::create_index_sql(description, n));
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
          repeated_key = true;
          outcome = Status::duplicate_key("key " + std::to_string(n) +
                                          ": a record with the same key exists already (" +
                                          sqlite3_errmsg(db) + ")");
        } else if (rc != SQLITE_OK) {
          outcome = Status::damaged("cannot index key " + std::to_string(n) + ": " +
                                    failure_text(db, rc));
        }
      }
      // A unique key repeated before the record that failed (or anywhere,
      // when an index could not be made for it) is what a load that checks
      // every record as it goes would have stopped at.
      if (repeated_key || failed_record != 0) {
        std::int64_t first = 0;
        std::size_t first_key = 0;
        for (std::size_t n : deferred) {
          if (description.keys[n].duplicates) continue;
          const std::int64_t at = sqlite_detail::earliest_repeat(db, n);
          if (at > 0 && (first == 0 || at < first)) {
            first = at;
            first_key = n;
          }
        }
        if (first > 0 && (failed_record == 0 || static_cast<std::size_t>(first) < failed_record)) {
          outcome = Status::duplicate_key(
              "record " + std::to_string(first) +
              ": a record with the same key exists already (UNIQUE constraint failed: "
              "records.k" +
              std::to_string(first_key) + ")");
        }
      }
      if (outcome.ok()) {
        rc = connection.exec("COMMIT");
        if (rc != SQLITE_OK) outcome = Status::damaged("cannot commit: " + failure_text(db, rc));
      }
      if (!outcome.ok() && sqlite3_get_autocommit(db) == 0) {
        connection.exec("ROLLBACK");
      }
    }
  }
  if (!outcome.ok()) {
    if (created) sqlite_detail::remove_created(path);
    return outcome.prefixed(path.string());
  }
  if (progress) progress(count);
  return count;
}

Status SqliteFileAdmin::dump(const FileDescription& description, DumpOrder order,
                             std::ostream& out) {
  const Result<std::filesystem::path> found = sqlite_detail::existing(path_of(description));
  if (!found.ok()) return found.status();
  const std::filesystem::path& path = *found;
  if (!order.write_order && order.key >= description.keys.size()) {
    return Status::invalid_argument(in_file(path, "no key " + std::to_string(order.key)));
  }
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) return open_failure(path, opened);
  sqlite3* db = opened.connection.get();
  Statement all(db, "SELECT data FROM records ORDER BY " +
                        (order.write_order ? std::string("seq")
                                           : sqlite_detail::order_by(description, order.key)));
  int rc;
  while ((rc = all.step()) == SQLITE_ROW) {
    std::string_view data = all.column_blob(0);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return Status::damaged(in_file(path, "cannot write the records"));
  }
  if (rc != SQLITE_DONE) {
    return Status::damaged(in_file(path, "cannot read the records: " + failure_text(db, rc)));
  }
  return Status();
}

Result<CheckReport> SqliteFileAdmin::check(const FileDescription& description) {
  const Result<std::filesystem::path> found = sqlite_detail::existing(path_of(description));
  if (!found.ok()) return found.status();
  return sqlite_detail::check_file(*found, description);
}

Result<FileFigures> SqliteFileAdmin::statistics(const FileDescription& description) {
  const Result<std::filesystem::path> found = sqlite_detail::existing(path_of(description));
  if (!found.ok()) return found.status();
  const std::filesystem::path& path = *found;
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) return open_failure(path, opened);
  sqlite3* db = opened.connection.get();
  const auto failed = [&](int rc) {
    return Status::damaged(in_file(path, "cannot read the file: " + failure_text(db, rc)));
  };
  // The log and its readers, before this connection reads through it.
  sqlite_detail::CommitWatch::LogState log;
  const bool log_known = sqlite_detail::CommitWatch(db).log_state(log);
  // One read transaction: every figure from the same state of the file.
  // (While it lasts, checkpoints of other programs copy back no more than
  // it sees; the walk takes some seconds on millions of records.)
  if (int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return failed(rc);
  }
  struct EndRead {
    sqlite3* db;
    ~EndRead() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end_read{db};
  const std::optional<std::int64_t> pages = sqlite_detail::query_int(db, "PRAGMA page_count");
  const std::optional<std::int64_t> free_pages =
      sqlite_detail::query_int(db, "PRAGMA freelist_count");
  const std::optional<std::int64_t> page_size = sqlite_detail::query_int(db, "PRAGMA page_size");
  if (!pages || !free_pages || !page_size) return failed(sqlite3_extended_errcode(db));
  // Records lie in the file in the order they were written (their sequence
  // numbers). Those whose predecessor in primary-key order was written more
  // than a page's worth of records away lie apart from it.
  const std::uint64_t records_per_page = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(*page_size) /
             std::max<std::size_t>(1, description.record_length));

  FileFigures figures;
  // The primary key's index holds each record's sequence number: the walk
  // reads no record.
  Statement walk(db, "SELECT seq FROM records ORDER BY k0");
  std::optional<std::int64_t> before;
  int rc;
  while ((rc = walk.step()) == SQLITE_ROW) {
    const std::int64_t seq = walk.column_int64(0);
    ++figures.records;
    if (before) {
      const std::uint64_t distance = seq > *before ? static_cast<std::uint64_t>(seq - *before)
                                                   : static_cast<std::uint64_t>(*before - seq);
      if (distance > records_per_page) ++figures.apart_in_key_order;
    }
    before = seq;
  }
  if (rc != SQLITE_DONE) return failed(rc);
  figures.apart_measure = std::to_string(records_per_page) + " records a page";

  std::error_code ec;
  const std::uintmax_t log_size =
      std::filesystem::file_size(sqlite_detail::with_suffix(path, "-wal"), ec);
  std::string pages_line = std::to_string(*pages) + " pages of " + std::to_string(*page_size) +
                           " bytes, " + std::to_string(*free_pages) + " free; log " +
                           std::to_string(ec ? 0 : log_size) + " bytes";
  if (log_known && log.pages > log.copied) {
    pages_line += ", " + std::to_string(log.pages - log.copied) +
                  " of its pages not yet copied back";
  }
  figures.storage.push_back(std::move(pages_line));
  if (log_known && log.held_by_reader) {
    figures.storage.push_back(
        "another program's read transaction holds the log, which grows until that reader ends");
  }
  advise_on_key_order(description, figures);
  // Files made before the catalogue chose their page size keep the old one;
  // a rebuild gives them the catalogue's (where it names none, a rebuild
  // keeps the file's).
  if (description.page_size != 0 &&
      static_cast<std::size_t>(*page_size) != description.page_size) {
    figures.advice.push_back("new files get " + std::to_string(description.page_size) +
                             "-byte pages; `vrx rebuild " + description.name +
                             "` gives this one the same");
  }
  return figures;
}

}  // namespace vrx
