/*
 * Holds the out-of-line parts of the engine's SQLite plumbing: picking the VFS, preparing and
 * moving statements, moving and closing connections, and turning SQLite failures into statuses or
 * text. Statement and Connection each own one SQLite handle. A move hands the handle over and
 * leaves the source null, after finalizing or closing whatever the target held.
 */
#include "platform/files/sqlite_connection.h"

#include <cstring>

#include "platform/files/log_write_buffer.h"

namespace vrx::sqlite_detail {

const char* engine_vfs() {
  // The lambda runs once per process, on the first call, so the configuration is attempted before
  // any name is handed out.
  static const char* const name = [] {
    // Refused harmlessly once SQLite has been initialised by someone else.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return log_buffer_vfs();
  }();
  return name;
}

Statement::Statement(sqlite3* db, std::string_view sql) {
  prepare_code_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                     SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  // A failed prepare leaves stmt_ null, so valid() is false and step() returns prepare_code_
  // instead of touching SQLite.
  if (prepare_code_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this guard, a self-move would finalize stmt_ and then keep the finalized pointer.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    prepare_code_ = other.prepare_code_;
  }
  return *this;
}

std::string_view Statement::column_blob(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a NULL value and for a zero-length blob; both come back as an
  // empty view.
  if (bytes == nullptr || size <= 0) {
    return {};
  }
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

int Connection::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

void Connection::close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

FileStatus failure_status(sqlite3* db, int rc, FailedStep step) {
  int os_errno = db != nullptr ? sqlite3_system_errno(db) : 0;
  return status_from_failure(step, rc, os_errno);
}

std::string failure_text(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  // Uses the connection's detailed message only when its last error is this rc; otherwise the
  // generic text for rc stands.
  if (db != nullptr && sqlite3_errcode(db) == rc) {
    text = sqlite3_errmsg(db);
  }
  if (int os_errno = db != nullptr ? sqlite3_system_errno(db) : 0; os_errno != 0) {
    text += " (";
    text += std::strerror(os_errno);
    text += ")";
  }
  return text;
}

}  // namespace vrx::sqlite_detail
