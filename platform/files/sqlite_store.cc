#include "platform/files/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

#include "platform/files/record_locks.h"
#include "platform/files/sqlite_database.h"
#include "platform/files/sqlite_indexed_file.h"
#include "platform/files/status_mapping.h"

namespace vrx {

using sqlite_detail::Connection;
using sqlite_detail::OpenedDatabase;
using sqlite_detail::ResetOnExit;
using sqlite_detail::Statement;

std::filesystem::path drive_from_environment() {
  const char* drive = std::getenv("VANTREXO_DRIVE");
  if (drive == nullptr || *drive == '\0') {
    return "/";
  }
  return drive;
}

std::filesystem::path map_catalogue_path(std::string_view catalogue_path,
                                         const std::filesystem::path& drive) {
  std::string relative(catalogue_path);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  std::size_t first = relative.find_first_not_of('/');
  relative.erase(0, first == std::string::npos ? relative.size() : first);
  return drive / relative;
}

SqliteFileStore::SqliteFileStore(std::filesystem::path drive) : drive_(std::move(drive)) {}

OpenResult SqliteFileStore::open(const FileDescription& description, OpenMode mode) {
  std::filesystem::path path = map_catalogue_path(description.catalogue_path, drive_);
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, mode);
  if (!opened.status.ok()) {
    return {opened.status, nullptr};
  }
  RecordLockFile locks;
  std::filesystem::path lock_path = RecordLockFile::path_for(path);
  std::error_code ec;
  const bool lock_file_was_there = std::filesystem::exists(lock_path, ec);
  int err = 0;
  switch (mode) {
    case OpenMode::input_output:
      err = locks.open_for_locking(path, true);
      break;
    case OpenMode::input:
      err = locks.open_for_testing(path);
      break;
    case OpenMode::browse:
      break;  // its reads neither take nor test a record lock
  }
  if (err != 0) {
    return {status_from_failure(FailedStep::open, 0, err), nullptr};
  }
  auto file = std::make_unique<sqlite_detail::SqliteIndexedFile>(
      description, mode, std::move(opened.connection), std::move(locks));
  if (FileStatus prepared = file->prepare(); !prepared.ok()) {
    file->close();
    // An open that fails leaves nothing behind: not the lock file it made.
    if (!lock_file_was_there) std::filesystem::remove(lock_path, ec);
    return {prepared, nullptr};
  }
  return {FileStatus::success(), std::move(file)};
}

namespace {

std::string in_file(const std::filesystem::path& path, const std::string& message) {
  return path.string() + ": " + message;
}

AdminResult open_failure(const std::filesystem::path& path, const OpenedDatabase& opened) {
  return AdminResult::failure(in_file(
      path, "cannot open (status " + std::string(opened.status.code()) + "): " + opened.detail));
}

// Removes a file this process created, with SQLite's companions and the lock file.
void remove_created(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) {
    std::filesystem::path p = path;
    p += suffix;
    std::filesystem::remove(p, ignored);
  }
}

std::string order_by(const FileDescription& description, std::size_t key) {
  std::string k = "k" + std::to_string(key);
  return description.keys[key].duplicates ? k + ", seq" : k;
}

}  // namespace

AdminResult create_file(const std::filesystem::path& path, const FileDescription& description) {
  if (std::string problem = sqlite_detail::description_problem(description); !problem.empty()) {
    return AdminResult::failure(in_file(path, "invalid description: " + problem));
  }
  const std::size_t page_size =
      description.page_size != 0 ? description.page_size : sqlite_detail::kDefaultPageSize;
  if (std::string problem = sqlite_detail::page_size_problem(page_size); !problem.empty()) {
    return AdminResult::failure(in_file(path, "invalid description: " + problem));
  }
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return AdminResult::failure(in_file(path, "the file exists already"));
  }
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return AdminResult::failure(in_file(path, "cannot create the folder: " + ec.message()));
    }
  }
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  std::string error;
  if (rc != SQLITE_OK) {
    error = sqlite_detail::failure_text(raw, rc);
  } else if ((rc = connection.exec("PRAGMA page_size = " + std::to_string(page_size))) !=
                 SQLITE_OK ||
             // The page size is fixed by the first write, which this is.
             (rc = connection.exec("PRAGMA journal_mode = WAL")) != SQLITE_OK ||
             (rc = connection.exec("BEGIN IMMEDIATE;\n" +
                                   sqlite_detail::create_schema_sql(description) + "COMMIT;")) !=
                 SQLITE_OK) {
    error = sqlite_detail::failure_text(raw, rc);
  }
  connection.close();
  if (!error.empty()) {
    remove_created(path);
    return AdminResult::failure(in_file(path, "cannot create: " + error));
  }
  RecordLockFile locks;
  if (int err = locks.open_for_locking(path, true); err != 0) {
    remove_created(path);
    return AdminResult::failure(
        in_file(path, "cannot create the lock file: " + std::generic_category().message(err)));
  }
  return AdminResult::success();
}

namespace {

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

}  // namespace

AdminResult load_records(const std::filesystem::path& path, const FileDescription& description,
                         std::istream& in, std::size_t& loaded, const LoadProgress& progress) {
  loaded = 0;
  std::error_code ec;
  bool created = false;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (AdminResult made = create_file(path, description); !made.ok) {
      return made;
    }
    created = true;
  }
  auto reject = [&](std::string message) {
    if (created) remove_created(path);
    loaded = 0;
    return AdminResult::failure(in_file(path, message));
  };

  std::string outcome;
  std::size_t count = 0;
  {
    OpenedDatabase opened =
        sqlite_detail::open_indexed_database(path, description, OpenMode::input_output);
    if (!opened.status.ok()) {
      AdminResult failure = open_failure(path, opened);
      if (created) remove_created(path);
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
      outcome = "cannot begin the load: " + sqlite_detail::failure_text(db, rc);
    } else {
      Statement insert(db, sqlite_detail::insert_sql(description));
      const std::size_t length = description.record_length;
      const int data_column = static_cast<int>(description.keys.size()) + 1;
      std::string record(length, '\0');
      // The record a failure names (from 1); 0: none.
      std::size_t failed_record = 0;
      while (outcome.empty()) {
        in.read(record.data(), static_cast<std::streamsize>(length));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (got < length) {
          outcome = "record " + std::to_string(count + 1) + " is short: " + std::to_string(got) +
                    " bytes of " + std::to_string(length);
          failed_record = count + 1;
          break;
        }
        ResetOnExit reset(insert);
        for (std::size_t n = 0; n < description.keys.size(); ++n) {
          insert.bind_blob(static_cast<int>(n) + 1,
                           sqlite_detail::key_of(record, description.keys[n]));
        }
        insert.bind_blob(data_column, record);
        rc = insert.step();
        if (rc == SQLITE_DONE) {
          ++count;
          if (progress && count % 10000 == 0) progress(count);
        } else if ((rc & 0xff) == SQLITE_CONSTRAINT) {
          outcome = "record " + std::to_string(count + 1) +
                    ": a record with the same key exists already (" + sqlite3_errmsg(db) + ")";
          failed_record = count + 1;
        } else {
          outcome =
              "record " + std::to_string(count + 1) + ": " + sqlite_detail::failure_text(db, rc);
          failed_record = count + 1;
        }
      }
      insert = Statement();
      if (outcome.empty() && in.bad()) {
        outcome = "cannot read the records";
        failed_record = count + 1;
      }
      bool repeated_key = false;
      for (std::size_t n : deferred) {
        if (!outcome.empty()) break;
        rc = connection.exec(sqlite_detail::create_index_sql(description, n));
        if ((rc & 0xff) == SQLITE_CONSTRAINT) {
          repeated_key = true;
          outcome = "key " + std::to_string(n) + ": a record with the same key exists already (" +
                    sqlite3_errmsg(db) + ")";
        } else if (rc != SQLITE_OK) {
          outcome =
              "cannot index key " + std::to_string(n) + ": " + sqlite_detail::failure_text(db, rc);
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
          const std::int64_t at = earliest_repeat(db, n);
          if (at > 0 && (first == 0 || at < first)) {
            first = at;
            first_key = n;
          }
        }
        if (first > 0 && (failed_record == 0 || static_cast<std::size_t>(first) < failed_record)) {
          outcome = "record " + std::to_string(first) +
                    ": a record with the same key exists already (UNIQUE constraint failed: "
                    "records.k" +
                    std::to_string(first_key) + ")";
        }
      }
      if (outcome.empty()) {
        rc = connection.exec("COMMIT");
        if (rc != SQLITE_OK) outcome = "cannot commit: " + sqlite_detail::failure_text(db, rc);
      }
      if (!outcome.empty() && sqlite3_get_autocommit(db) == 0) {
        connection.exec("ROLLBACK");
      }
    }
  }
  if (!outcome.empty()) {
    return reject(outcome);
  }
  loaded = count;
  if (progress) progress(count);
  return AdminResult::success();
}

AdminResult dump_records(const std::filesystem::path& path, const FileDescription& description,
                         std::size_t key, std::ostream& out) {
  if (key != kWriteOrder && key >= description.keys.size()) {
    return AdminResult::failure(in_file(path, "no key " + std::to_string(key)));
  }
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) {
    return open_failure(path, opened);
  }
  sqlite3* db = opened.connection.get();
  Statement all(db, "SELECT data FROM records ORDER BY " +
                        (key == kWriteOrder ? std::string("seq") : order_by(description, key)));
  int rc;
  while ((rc = all.step()) == SQLITE_ROW) {
    std::string_view data = all.column_blob(0);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
      return AdminResult::failure(in_file(path, "cannot write the records"));
    }
  }
  if (rc != SQLITE_DONE) {
    return AdminResult::failure(
        in_file(path, "cannot read the records: " + sqlite_detail::failure_text(db, rc)));
  }
  return AdminResult::success();
}

AdminResult check_file(const std::filesystem::path& path, const FileDescription& description,
                       std::vector<std::string>& problems) {
  problems.clear();
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) {
    problems.push_back("cannot open (status " + std::string(opened.status.code()) +
                       "): " + opened.detail);
    return AdminResult::failure(in_file(path, problems.back()));
  }
  sqlite3* db = opened.connection.get();
  {
    Statement integrity(db, "PRAGMA integrity_check");
    int rc;
    while ((rc = integrity.step()) == SQLITE_ROW) {
      std::string_view line = integrity.column_blob(0);
      if (line != "ok") problems.push_back("integrity: " + std::string(line));
    }
    if (rc != SQLITE_DONE) {
      problems.push_back("integrity check failed: " + sqlite_detail::failure_text(db, rc));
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
        if (all.column_blob(static_cast<int>(n) + 2) !=
            sqlite_detail::key_of(data, description.keys[n])) {
          problems.push_back(where + "key " + std::to_string(n) + " differs from the record");
        }
      }
    }
    if (rc != SQLITE_DONE) {
      problems.push_back("cannot read the records: " + sqlite_detail::failure_text(db, rc));
    }
  }
  if (!problems.empty()) {
    return AdminResult::failure(in_file(path, std::to_string(problems.size()) + " problem(s)"));
  }
  return AdminResult::success();
}

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path p = path;
  p += suffix;
  return p;
}

// The bytes of a file and of its log.
std::uintmax_t bytes_with_log(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) bytes = 0;
  const std::uintmax_t log = std::filesystem::file_size(with_suffix(path, "-wal"), ec);
  return ec ? bytes : bytes + log;
}

// 0, or the errno of the failure.
int sync_path(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// One integer from a query, or nothing when there is no row or it fails.
std::optional<std::int64_t> query_int(sqlite3* db, const std::string& sql) {
  Statement statement(db, sql);
  if (statement.step() != SQLITE_ROW) return std::nullopt;
  return statement.column_int64(0);
}

std::string query_text(sqlite3* db, const std::string& sql) {
  Statement statement(db, sql);
  if (statement.step() != SQLITE_ROW) return {};
  return std::string(statement.column_blob(0));
}

// What must come through a rebuild unchanged, besides the records' bytes.
struct Identity {
  std::optional<std::int64_t> records, first_seq, last_seq, seq_counter, application_id,
      user_version;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(sqlite3* db) {
  return {
      query_int(db, "SELECT count(*) FROM records"),
      query_int(db, "SELECT min(seq) FROM records"),
      query_int(db, "SELECT max(seq) FROM records"),
      // No row until the first record was ever written.
      query_int(db, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'records'), 0)"),
      query_int(db, "PRAGMA application_id"),
      query_int(db, "PRAGMA user_version"),
  };
}

// The new file beside the old one, with SQLite's companions; removed at the
// end of the scope unless kept.
class NewFile {
 public:
  explicit NewFile(std::filesystem::path path) : path_(std::move(path)) { remove(); }
  ~NewFile() {
    if (!kept_) remove();
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  void remove() const {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm", ".lck"}) {
      std::filesystem::remove(with_suffix(path_, suffix), ignored);
    }
  }
  std::filesystem::path path_;
  bool kept_ = false;
};

// The first alternate key with duplicates whose equal values would come
// in another order were the records numbered in primary-key order; nothing
// when there is none. The order of equal values is the write order, so it
// stays when, along each run of equal values, the primary keys ascend.
std::optional<std::size_t> key_order_breaks_duplicates(sqlite3* db,
                                                       const FileDescription& description,
                                                       std::string& failure) {
  for (std::size_t n = 1; n < description.keys.size(); ++n) {
    if (!description.keys[n].duplicates) continue;
    const std::string k = "k" + std::to_string(n);
    Statement out_of_order(db, "SELECT 1 FROM (SELECT k0, lag(k0) OVER (PARTITION BY " + k +
                                   " ORDER BY seq) AS before FROM records) WHERE before > k0 "
                                   "LIMIT 1");
    const int rc = out_of_order.step();
    if (rc == SQLITE_ROW) return n;
    if (rc != SQLITE_DONE) {
      failure = sqlite_detail::failure_text(db, rc);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Makes `fresh` with the records of the file behind `db` in primary-key
// order, numbered on from `counter`, in rollback-journal mode like the copy
// VACUUM INTO makes. Returns what failed, or an empty string.
std::string write_in_key_order(Connection& old_file, const FileDescription& description,
                               std::size_t page_size, const std::filesystem::path& fresh,
                               std::int64_t counter) {
  sqlite3* db = old_file.get();
  FileDescription sized = description;
  sized.page_size = page_size;
  if (AdminResult made = create_file(fresh, sized); !made.ok) return made.message;
  // The new file takes the old one's name, and with it the old lock file.
  std::error_code ignored;
  std::filesystem::remove(RecordLockFile::path_for(fresh), ignored);
  Statement attach(db, "ATTACH ?1 AS fresh");
  if (attach.valid()) sqlite3_bind_text(attach.get(), 1, fresh.c_str(), -1, SQLITE_TRANSIENT);
  if (int rc = attach.step(); rc != SQLITE_DONE) return sqlite_detail::failure_text(db, rc);
  attach = Statement();
  std::string columns;
  for (std::size_t n = 0; n < description.keys.size(); ++n) {
    columns += "k" + std::to_string(n) + ", ";
  }
  // Nobody else knows the new file: no log is needed while it is filled,
  // and it is synced as a whole before it replaces the old one. The
  // alternate keys are indexed after the rows, by one sort each.
  std::string sql =
      "PRAGMA fresh.journal_mode = DELETE; PRAGMA fresh.synchronous = OFF; "
      "PRAGMA fresh.cache_size = -32768; BEGIN IMMEDIATE;";
  for (std::size_t n = 1; n < description.keys.size(); ++n) {
    sql += "DROP INDEX fresh." + sqlite_detail::index_name(n) + ";";
  }
  sql += "INSERT INTO fresh.records(seq, " + columns + "data) SELECT " + std::to_string(counter) +
         " + row_number() OVER (ORDER BY k0), " + columns + "data FROM main.records ORDER BY k0;";
  for (std::size_t n = 1; n < description.keys.size(); ++n) {
    sql += sqlite_detail::create_index_sql(description, n, "fresh.") + ";";
  }
  // The counter goes on from where the old file's was, records or none.
  sql +=
      "DELETE FROM fresh.sqlite_sequence WHERE name = 'records';"
      "INSERT INTO fresh.sqlite_sequence(name, seq) SELECT 'records', " +
      std::to_string(counter) + " + count(*) FROM fresh.records HAVING " + std::to_string(counter) +
      " + count(*) > 0; COMMIT;";
  const int rc = old_file.exec(sql);
  std::string failure = rc == SQLITE_OK ? std::string() : sqlite_detail::failure_text(db, rc);
  if (sqlite3_get_autocommit(db) == 0) old_file.exec("ROLLBACK");
  if (old_file.exec("DETACH fresh") != SQLITE_OK && failure.empty()) {
    failure = "cannot let go of the new file";
  }
  return failure;
}

}  // namespace

AdminResult file_statistics(const std::filesystem::path& path, const FileDescription& description,
                            FileStatistics& statistics) {
  statistics = FileStatistics{};
  OpenedDatabase opened = sqlite_detail::open_indexed_database(path, description, OpenMode::input);
  if (!opened.status.ok()) return open_failure(path, opened);
  sqlite3* db = opened.connection.get();
  const auto failed = [&](int rc) {
    return AdminResult::failure(
        in_file(path, "cannot read the file: " + sqlite_detail::failure_text(db, rc)));
  };
  // The log and its readers, before this connection reads through it.
  sqlite_detail::CommitWatch::LogState log_state;
  if (sqlite_detail::CommitWatch(db).log_state(log_state)) {
    statistics.log_pages = log_state.pages;
    statistics.log_copied = log_state.copied;
    statistics.log_held_by_reader = log_state.held_by_reader;
  }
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
  const std::optional<std::int64_t> pages = query_int(db, "PRAGMA page_count");
  const std::optional<std::int64_t> free_pages = query_int(db, "PRAGMA freelist_count");
  const std::optional<std::int64_t> page_size = query_int(db, "PRAGMA page_size");
  if (!pages || !free_pages || !page_size) return failed(sqlite3_extended_errcode(db));
  statistics.pages = static_cast<std::uint64_t>(*pages);
  statistics.free_pages = static_cast<std::uint64_t>(*free_pages);
  statistics.page_size = static_cast<std::size_t>(*page_size);
  statistics.records_per_page = std::max<std::uint64_t>(
      1, statistics.page_size / std::max<std::size_t>(1, description.record_length));

  // The primary key's index holds each record's sequence number: the walk
  // reads no record.
  Statement walk(db, "SELECT seq FROM records ORDER BY k0");
  std::optional<std::int64_t> before;
  int rc;
  while ((rc = walk.step()) == SQLITE_ROW) {
    const std::int64_t seq = walk.column_int64(0);
    ++statistics.records;
    if (before) {
      const std::uint64_t distance = seq > *before ? static_cast<std::uint64_t>(seq - *before)
                                                   : static_cast<std::uint64_t>(*before - seq);
      if (distance > statistics.records_per_page) ++statistics.apart_in_key_order;
    }
    before = seq;
  }
  if (rc != SQLITE_DONE) return failed(rc);
  std::error_code ec;
  const std::uintmax_t log = std::filesystem::file_size(with_suffix(path, "-wal"), ec);
  statistics.log_bytes = ec ? 0 : log;
  return AdminResult::success();
}

AdminResult rebuild_file(const std::filesystem::path& path, const FileDescription& description,
                         const RebuildOptions& options, RebuildSummary& summary) {
  summary = {};
  auto failure = [&](const std::string& message) {
    return AdminResult::failure(in_file(path, message));
  };
  if (std::string problem = sqlite_detail::description_problem(description); !problem.empty()) {
    return failure("invalid description: " + problem);
  }
  if (options.page_size != 0) {
    if (std::string problem = sqlite_detail::page_size_problem(options.page_size);
        !problem.empty()) {
      return failure(problem);
    }
  } else if (description.page_size != 0) {
    if (std::string problem = sqlite_detail::page_size_problem(description.page_size);
        !problem.empty()) {
      return failure("invalid description: " + problem);
    }
  }

  // The file to ourselves: no other connection to it now, none until we
  // close; then no record lock held by anyone, none taken until we let go.
  OpenedDatabase opened = sqlite_detail::open_indexed_database(
      path, description, OpenMode::input_output, sqlite_detail::Sharing::exclusive);
  if (opened.status.locked()) {
    return failure("in use by another program (the file is open there); nothing was changed");
  }
  if (!opened.status.ok()) {
    return open_failure(path, opened);
  }
  Connection& old_file = opened.connection;
  sqlite3* db = old_file.get();
  RecordLockFile locks;
  if (int err = locks.open_for_locking(path, true); err != 0) {
    return failure("cannot open the lock file: " + std::generic_category().message(err));
  }
  switch (locks.lock_all()) {
    case LockResult::ok:
      break;
    case LockResult::held_by_other:
      return failure("a record is locked by another program; nothing was changed");
    case LockResult::error:
      return failure("cannot lock the lock file: " +
                     std::generic_category().message(locks.last_errno()));
  }

  const Identity before = identity_of(db);
  const std::optional<std::int64_t> old_page_size = query_int(db, "PRAGMA page_size");
  if (!before.records || !before.seq_counter || !old_page_size) {
    return failure("cannot read the file: " + sqlite_detail::failure_text(db, sqlite3_errcode(db)));
  }
  summary.records = static_cast<std::uint64_t>(*before.records);
  summary.old_page_size = static_cast<std::size_t>(*old_page_size);
  summary.old_bytes = bytes_with_log(path);
  summary.new_page_size = options.page_size != 0       ? options.page_size
                          : description.page_size != 0 ? description.page_size
                                                       : summary.old_page_size;

  // What the new file must hold: the same, or with the records numbered
  // on from the counter in key order.
  Identity expected = before;
  if (options.in_key_order) {
    std::string why;
    if (const std::optional<std::size_t> key = key_order_breaks_duplicates(db, description, why)) {
      return failure("in key order, equal values of key " + std::to_string(*key) +
                     " would no longer come in the order they were written; nothing was changed");
    }
    if (!why.empty()) return failure("cannot read the file: " + why);
    const std::int64_t counter = *before.seq_counter, records = *before.records;
    if (records > 0) {
      expected.first_seq = counter + 1;
      expected.last_seq = counter + records;
    }
    expected.seq_counter = counter + records;
    summary.renumbered = true;
  }

  std::error_code ec;
  // A new file left by a rebuild that was killed goes first.
  NewFile fresh(with_suffix(path, ".rebuild"));
  int rc = SQLITE_OK;
  std::string written_failure;
  if (options.in_key_order) {
    written_failure = write_in_key_order(old_file, description, summary.new_page_size, fresh.path(),
                                         *before.seq_counter);
  } else {
    // VACUUM INTO writes a new database with the page size asked for on the
    // connection (a file in WAL mode keeps its own), copying every table row
    // by row with its rowid (seq here), sqlite_sequence included, and the
    // header's application_id and user_version; indexes are built anew.
    rc = old_file.exec("PRAGMA page_size = " + std::to_string(summary.new_page_size));
    if (rc == SQLITE_OK) {
      Statement vacuum(db, "VACUUM INTO ?1");
      if (vacuum.valid()) {
        sqlite3_bind_text(vacuum.get(), 1, fresh.path().c_str(), -1, SQLITE_TRANSIENT);
      }
      rc = vacuum.step();
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) written_failure = sqlite_detail::failure_text(db, rc);
  }
  if (!written_failure.empty()) {
    return failure("cannot write the new file " + fresh.path().filename().string() + ": " +
                   written_failure);
  }
  // Checked while still a rollback-journal database: a read-only
  // connection to a file in WAL mode would leave its log and index behind.
  std::vector<std::string> problems;
  if (AdminResult checked = check_file(fresh.path(), description, problems); !checked.ok) {
    return failure("the new file fails its check (" +
                   (problems.empty() ? checked.message : problems.front()) +
                   "); nothing was changed");
  }
  {
    sqlite3* raw = nullptr;
    rc = sqlite3_open_v2(fresh.path().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                         nullptr);
    Connection written(raw);
    if (rc != SQLITE_OK) {
      return failure("cannot open the new file: " + sqlite_detail::failure_text(raw, rc));
    }
    // VACUUM INTO leaves a rollback-journal database; ours are in WAL mode.
    if (query_text(raw, "PRAGMA journal_mode = WAL") != "wal") {
      return failure("cannot put the new file in WAL mode: " +
                     sqlite_detail::failure_text(raw, sqlite3_errcode(raw)));
    }
    const Identity after = identity_of(raw);
    const std::optional<std::int64_t> new_page_size = query_int(raw, "PRAGMA page_size");
    if (after != expected || new_page_size != static_cast<std::int64_t>(summary.new_page_size)) {
      return failure("the new file does not hold what the old one holds; nothing was changed");
    }
    // Closing the last connection checkpoints the log into the file and
    // removes the log and its index: nothing is left beside the new file.
    written.close();
  }
  if (std::filesystem::exists(with_suffix(fresh.path(), "-wal"), ec)) {
    return failure("cannot checkpoint the new file; nothing was changed");
  }
  // Other programs must be able to use the new file as they did the old one.
  struct stat old_stat = {};
  struct stat new_stat = {};
  if (::stat(path.c_str(), &old_stat) != 0 || ::stat(fresh.path().c_str(), &new_stat) != 0) {
    return failure(std::string("cannot read the files' owner and permissions: ") +
                   std::strerror(errno));
  }
  if ((new_stat.st_uid != old_stat.st_uid || new_stat.st_gid != old_stat.st_gid) &&
      ::chown(fresh.path().c_str(), old_stat.st_uid, old_stat.st_gid) != 0) {
    return failure(std::string("cannot give the new file the old one's owner: ") +
                   std::strerror(errno) + "; nothing was changed");
  }
  if (::chmod(fresh.path().c_str(), old_stat.st_mode & 07777) != 0) {
    return failure(std::string("cannot give the new file the old one's permissions: ") +
                   std::strerror(errno) + "; nothing was changed");
  }
  if (int err = sync_path(fresh.path(), false); err != 0) {
    return failure("cannot sync the new file: " + std::generic_category().message(err) +
                   "; nothing was changed");
  }
  if (options.before_replace) options.before_replace();

  // The old file leaves WAL mode (its log is checkpointed into it and
  // removed) while it is still at its name: once the new file is in place,
  // "-wal" and "-shm" beside it are the new file's, and closing the old
  // connection in WAL mode would remove them by name.
  if (query_text(db, "PRAGMA journal_mode = DELETE") != "delete") {
    return failure("cannot checkpoint the old file: " +
                   sqlite_detail::failure_text(db, sqlite3_errcode(db)) + "; nothing was changed");
  }
  auto restore_wal_mode = [&]() { return query_text(db, "PRAGMA journal_mode = WAL") == "wal"; };
  // The shared-memory index of the programs that used the old file (the
  // exclusive connection never used it); nobody has it open.
  std::filesystem::remove(with_suffix(path, "-shm"), ec);
  if (ec || ::rename(fresh.path().c_str(), path.c_str()) != 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    const bool restored = restore_wal_mode();
    return failure("cannot put the new file in place: " + why +
                   (restored ? "; nothing was changed"
                             : "; the old file stays, but could not be put back in WAL mode"));
  }
  fresh.keep();
  summary.new_bytes = bytes_with_log(path);
  const int dir_err = sync_path(path.has_parent_path() ? path.parent_path() : ".", true);

  // Record locks can be taken again, now on the new file. A program whose
  // open of the old file was waiting for SQLite's lock gets it now, sees
  // that the path names another file, and opens that one instead
  // (open_indexed_database).
  locks.close();
  old_file.close();
  if (dir_err != 0) {
    return failure("the file was rebuilt, but its folder could not be synced: " +
                   std::generic_category().message(dir_err));
  }
  return AdminResult::success();
}

}  // namespace vrx
