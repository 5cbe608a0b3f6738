// SQLite plumbing shared by the indexed file handles and the administrative
// operations: owned connections and statements, the on-disk layout of an
// indexed file, and the checks that decide whether a file at a path is a
// usable indexed file of a given description.
//
// Layout of an indexed file (format version 1):
//   table records(seq INTEGER PRIMARY KEY AUTOINCREMENT,   -- write order,
//                 k0 BLOB NOT NULL UNIQUE, k1 .. kn BLOB NOT NULL,  never reused
//                 data BLOB NOT NULL)                      -- the whole record
//   index records_kN on (kN) for a unique alternate key, on (kN, seq) for
//   one with duplicates (equal keys in write order);
//   table vrx_meta(name, value) with the description in words;
//   PRAGMA application_id = kApplicationId and user_version = a tag of the
//   description, so that a foreign file or one of another description is
//   told from the header alone; journal_mode = WAL, set at creation.
//
// Internal to platform/files. Objects are used from one thread.
#ifndef PLATFORM_FILES_SQLITE_DATABASE_H_
#define PLATFORM_FILES_SQLITE_DATABASE_H_

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_status.h"
#include "platform/files/indexed_file.h"
#include "platform/files/status_mapping.h"

namespace vrx::sqlite_detail {

inline constexpr std::uint32_t kApplicationId = 0x56525846;  // "VRXF"
inline constexpr int kFormatVersion = 1;
// How long SQLite's own short write lock is waited for (never a record lock).
inline constexpr int kBusyTimeoutMs = 5000;
// The page size of a file whose description asks for none.
inline constexpr std::size_t kDefaultPageSize = 4096;

// The unsigned big-endian number of `bytes` bytes (at most 4) at `p`, as
// SQLite's file headers hold them.
inline std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// The SQLite VFS every connection of the engine opens with (the log-write
// layer). The first call also sets SQLite up for the process where nobody
// has yet: memory statistics off, which spares a global mutex on every
// allocation (SQLite keeps them for sqlite3_memory_used(), which the engine
// never asks).
const char* engine_vfs();

// A prepared statement. Invalid when preparing failed; every use of an
// invalid statement fails harmlessly with the preparation's error.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), prepare_code_(other.prepare_code_) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }
  int prepare_code() const { return prepare_code_; }
  sqlite3_stmt* get() const { return stmt_; }

  // The bytes must stay alive until the statement is reset.
  void bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  void bind_int64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : prepare_code_; }
  void reset() {
    if (stmt_ != nullptr) sqlite3_reset(stmt_);
  }
  std::string_view column_blob(int column) const;
  std::int64_t column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepare_code_ = SQLITE_MISUSE;
};

// Resets a statement when leaving a scope, so none is left stepping.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& statement_;
};

// A write transaction on a connection: begin() takes SQLite's write lock
// (BEGIN IMMEDIATE), commit() ends it; one that is left without a commit,
// or whose commit failed, is rolled back.
class WriteTransaction {
 public:
  WriteTransaction(sqlite3* db, Statement& begin, Statement& commit, Statement& rollback)
      : db_(db), begin_(begin), commit_(commit), rollback_(rollback) {}
  ~WriteTransaction() {
    if (sqlite3_get_autocommit(db_) == 0) {
      rollback_.step();
      rollback_.reset();
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // SQLITE_DONE or the failure's code.
  int begin() { return run(begin_); }
  int commit() { return run(commit_); }

 private:
  static int run(Statement& statement) {
    ResetOnExit reset(statement);
    return statement.step();
  }
  sqlite3* db_;
  Statement& begin_;
  Statement& commit_;
  Statement& rollback_;
};

// An owned connection.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // Runs statements without results. Returns an SQLite code.
  int exec(const std::string& sql);
  // Every statement must have been finalized before.
  void close();

 private:
  sqlite3* db_ = nullptr;
};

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

// The status for the last failure on `db` (code `rc`).
FileStatus failure_status(sqlite3* db, int rc, FailedStep step);
// The same in words, for the administrative operations.
std::string failure_text(sqlite3* db, int rc);

// Empty when the description can describe an indexed file, else why not.
std::string description_problem(const FileDescription& description);
// Empty when SQLite can use `page_size` (512 to 65536, a power of two), else
// why not.
std::string page_size_problem(std::size_t page_size);
// The description in words, as kept in the file.
std::string description_text(const FileDescription& description);
// The tag kept in the header's user_version.
std::uint32_t description_tag(const FileDescription& description);

// SQL of the layout above.
std::string create_schema_sql(const FileDescription& description);
// The statement that makes the index of alternate key `key` (from 1), as the
// schema has it; its index is named index_name(key).
// `schema` names an attached database ("fresh."), empty for the main one.
std::string create_index_sql(const FileDescription& description, std::size_t key,
                             const std::string& schema = "");
std::string index_name(std::size_t key);
std::string insert_sql(const FileDescription& description);

// Whether the bytes of `data` give the key column values of `record`.
std::string_view key_of(std::string_view record, const KeyDescription& key);

// Opens an existing file as an indexed file of `description` without ever
// creating or writing anything when it fails: "35", "37", "30" or "39" as
// the file's state asks, with `detail` saying why in words. On success the
// connection is open (read-only for input), busy timeout and synchronous
// mode set, and no transaction is open. An open that finds, once it has
// read the file, that the path names another file by then (the file was
// replaced meanwhile) drops that connection without touching the log and
// opens again.
//
// With Sharing::exclusive (input-output only) the connection takes SQLite's
// exclusive locking mode before its first read and never waits: the open
// fails with "99" while any other connection, in any process, has the file
// open, and on success no other connection can read or write the file until
// this one is closed. SQLite then keeps the log's index in this process's
// memory and never uses the shared-memory file.
enum class Sharing { shared, exclusive };
struct OpenedDatabase {
  FileStatus status;
  std::string detail;
  Connection connection;
};
OpenedDatabase open_indexed_database(const std::filesystem::path& path,
                                     const FileDescription& description, OpenMode mode,
                                     Sharing sharing = Sharing::shared);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_DATABASE_H_
