#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/files/file_description.h"
#include "platform/files/record_locks.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_admin_steps.h"
#include "platform/files/sqlite_layout.h"

namespace vrx {
namespace {

using sqlite_detail::Connection;
using sqlite_detail::OpenedDatabase;
using sqlite_detail::Statement;
using sqlite_detail::with_suffix;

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
  if (Status made = sqlite_detail::create_file(fresh, description, page_size); !made.ok()) {
    return made.message();
  }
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

Result<RebuildReport> SqliteFileAdmin::rebuild(const FileDescription& description,
                                               const RebuildRequest& request) {
  const std::filesystem::path path = path_of(description);
  auto failure = [&](const std::string& message, Status::Code code = Status::Code::damaged) {
    return Status(code, sqlite_detail::in_file(path, message));
  };
  if (std::string problem = description_problem(description); !problem.empty()) {
    return failure("invalid description: " + problem, Status::Code::invalid_argument);
  }
  if (request.page_size != 0) {
    if (std::string problem = sqlite_detail::page_size_problem(request.page_size);
        !problem.empty()) {
      return failure(problem, Status::Code::invalid_argument);
    }
  } else if (description.page_size != 0) {
    if (std::string problem = sqlite_detail::page_size_problem(description.page_size);
        !problem.empty()) {
      return failure("invalid description: " + problem, Status::Code::invalid_argument);
    }
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Status::not_found("no file at " + path.string());

  // The file to ourselves: no other connection to it now, none until we
  // close; then no record lock held by anyone, none taken until we let go.
  OpenedDatabase opened = sqlite_detail::open_indexed_database(
      path, description, OpenMode::input_output, sqlite_detail::Sharing::exclusive);
  if (opened.status.locked()) {
    return failure("in use by another program (the file is open there); nothing was changed",
                   Status::Code::in_use);
  }
  if (!opened.status.ok()) {
    return sqlite_detail::open_failure(path, opened);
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
      return failure("a record is locked by another program; nothing was changed",
                     Status::Code::in_use);
    case LockResult::error:
      return failure("cannot lock the lock file: " +
                     std::generic_category().message(locks.last_errno()));
  }

  const Identity before = identity_of(db);
  const std::optional<std::int64_t> old_page_size = query_int(db, "PRAGMA page_size");
  if (!before.records || !before.seq_counter || !old_page_size) {
    return failure("cannot read the file: " + sqlite_detail::failure_text(db, sqlite3_errcode(db)));
  }
  RebuildReport report;
  report.records = static_cast<std::uint64_t>(*before.records);
  report.old_bytes = bytes_with_log(path);
  const std::size_t new_page_size = request.page_size != 0       ? request.page_size
                                    : description.page_size != 0 ? description.page_size
                                                                 : *old_page_size;
  report.detail = "page size " + std::to_string(*old_page_size) + " -> " +
                  std::to_string(new_page_size);

  // What the new file must hold: the same, or with the records numbered
  // on from the counter in key order.
  Identity expected = before;
  if (request.in_key_order) {
    std::string why;
    if (const std::optional<std::size_t> key = key_order_breaks_duplicates(db, description, why)) {
      return failure("in key order, equal values of key " + std::to_string(*key) +
                         " would no longer come in the order they were written; nothing was "
                         "changed",
                     Status::Code::invalid_argument);
    }
    if (!why.empty()) return failure("cannot read the file: " + why);
    const std::int64_t counter = *before.seq_counter, records = *before.records;
    if (records > 0) {
      expected.first_seq = counter + 1;
      expected.last_seq = counter + records;
    }
    expected.seq_counter = counter + records;
    report.in_key_order = true;
    report.renumbered = true;
  }

  // A new file left by a rebuild that was killed goes first.
  NewFile fresh(with_suffix(path, ".rebuild"));
  int rc = SQLITE_OK;
  std::string written_failure;
  if (request.in_key_order) {
    written_failure = write_in_key_order(old_file, description, new_page_size, fresh.path(),
                                         *before.seq_counter);
  } else {
    // VACUUM INTO writes a new database with the page size asked for on the
    // connection (a file in WAL mode keeps its own), copying every table row
    // by row with its rowid (seq here), sqlite_sequence included, and the
    // header's application_id and user_version; indexes are built anew.
    rc = old_file.exec("PRAGMA page_size = " + std::to_string(new_page_size));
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
  if (Result<CheckReport> checked = sqlite_detail::check_file(fresh.path(), description);
      !checked.ok() || !checked->sound()) {
    return failure("the new file fails its check (" +
                   (checked.ok() ? checked->problems.front() : checked.status().message()) +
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
    const std::optional<std::int64_t> written_page_size = query_int(raw, "PRAGMA page_size");
    if (after != expected || written_page_size != static_cast<std::int64_t>(new_page_size)) {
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
  if (before_replace_) before_replace_();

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
  report.new_bytes = bytes_with_log(path);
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
  return report;
}

}  // namespace vrx
