// SQLite plumbing of the engine: owned connections and prepared statements,
// the write transaction, the VFS every connection opens with, and SQLite's
// failures in statuses and in words.
//
// Internal to platform/files. Objects are used from one thread.
#ifndef PLATFORM_FILES_SQLITE_CONNECTION_H_
#define PLATFORM_FILES_SQLITE_CONNECTION_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_status.h"
#include "platform/files/status_mapping.h"

namespace vrx::sqlite_detail {

// How long SQLite's own short write lock is waited for (never a record lock).
inline constexpr int kBusyTimeoutMs = 5000;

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

// The status for the last failure on `db` (code `rc`).
FileStatus failure_status(sqlite3* db, int rc, FailedStep step);
// The same in words, for the administrative operations.
std::string failure_text(sqlite3* db, int rc);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_CONNECTION_H_
