// A connection to a PostgreSQL server through libpq's C API, with every wait
// bounded: libpq runs nonblocking, and every wait for the server goes through
// poll() with a deadline. No call here blocks in libpq.
//
// Two ways of talking:
//  - pipeline mode (the handles): statements are queued with send_*(), each
//    with the place its answer goes, Syncs end implicit transactions, and
//    settle() sends everything and reads every answer owed, in order. An
//    answer may also be left owed (push()) and read by the next settle().
//  - one statement at a time (the administrative operations): execute(),
//    copy_in(), copy_out().
//
// Statements are prepared with binary parameters and read with binary
// results. Connection-phase failures are told apart by SQLSTATE, never by
// the server's localised text. Nothing here prints, and no message holds a
// password. Internal to platform/files; an object is used from one thread.
#ifndef PLATFORM_FILES_PG_CONNECTION_H_
#define PLATFORM_FILES_PG_CONNECTION_H_

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/file_status.h"
#include "platform/files/pg_statistics.h"
#include "platform/files/result.h"

namespace vrx::pg {

using Clock = std::chrono::steady_clock;

// The moment a wait gives up.
class Deadline {
 public:
  static Deadline after(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
  explicit Deadline(Clock::time_point at) : at_(at) {}
  bool passed() const { return Clock::now() >= at_; }
  // For poll(): what is left, rounded up, at least 0.
  int poll_milliseconds() const;

 private:
  Clock::time_point at_;
};

// Type OIDs of the values the engine sends and reads (pg_type.h).
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kInt4ArrayOid = 1007;
inline constexpr Oid kInt8ArrayOid = 1016;

// Counts a commit that deleted records in pg_engine_statistics().
void count_commit();

// An owned result of a statement.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : result_(result) {}
  ~PgResult() { PQclear(result_); }
  PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  explicit operator bool() const { return result_ != nullptr; }
  ExecStatusType status() const { return PQresultStatus(result_); }
  // Rows came back (TUPLES_OK), or a command without rows ran (COMMAND_OK).
  bool succeeded() const;
  std::string sqlstate() const;
  // The server's message and its code, "permission denied for table x (42501)".
  std::string message() const;

  int rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }
  int columns() const { return result_ != nullptr ? PQnfields(result_) : 0; }
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  // The value's bytes (binary format); empty for a null.
  std::string_view bytes(int row, int column) const;
  // Binary values, checked: nothing for a null or a value of another size.
  std::optional<std::int64_t> int8(int row, int column) const;
  std::optional<std::int32_t> int4(int row, int column) const;
  std::optional<bool> boolean(int row, int column) const;

 private:
  PGresult* result_ = nullptr;
};

// The binary parameters of one statement. libpq copies them when the
// statement is sent, so a Params may go right after.
class Params {
 public:
  Params& int4(std::int32_t value);
  Params& int8(std::int64_t value);
  Params& bytes(std::string_view value);
  Params& int4_array(std::span<const std::int32_t> values);
  Params& int8_array(std::span<const std::int64_t> values);

  int count() const { return static_cast<int>(offsets_.size()); }
  // Valid until the next change.
  const char* const* values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  void add(std::string_view encoded);
  std::string buffer_;
  std::vector<std::size_t> offsets_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  mutable std::vector<const char*> pointers_;
};

// The four bytes that carry an unsigned 32-bit number (a table's OID, a
// record's sequence number) where the server wants an int4: the same bits,
// read as signed, so that pg_locks shows the number itself again.
inline std::int32_t int4_bits(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// A libpq connection string (key=value words or a postgresql:// URI), read
// once: what it names, without ever repeating it in a message (it may hold
// a password).
class ConnectionSettings {
 public:
  // Fails when libpq cannot read the string; the message says so without
  // quoting it.
  static Result<ConnectionSettings> parse(std::string_view conninfo);

  // The keywords the string sets, with their values.
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }
  // The value of a keyword, empty when the string does not set it.
  std::string value(std::string_view keyword) const;
  // "user@host:port/database" for messages, with what the string sets (the
  // rest comes from the environment); never the password.
  std::string display_name() const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// "PROGRAM@HOST", at most 63 bytes (what the server keeps of a name): how
// the server shows a connection when the caller names it no otherwise.
std::string default_application_name();

// How a session is set up.
struct SessionOptions {
  std::string application_name;
  // Settings of the server for this session (sent as -c name=value).
  std::vector<std::pair<std::string, std::string>> server_settings;
  bool pipeline = false;
  // Connecting, authentication included, gives up after this.
  std::chrono::milliseconds connect_timeout{10000};
};

// How a wait for the server ended.
enum class Io {
  ok,
  lost,       // the connection broke, or the server closed it
  timed_out,  // no answer before the deadline; the connection is unusable
};

class PgConnection;

struct Connected {
  FileStatus status;  // "00", or the open status of the failure ("35", "37", "30")
  std::string message;
  std::unique_ptr<PgConnection> connection;  // set when "00"
};

class PgConnection {
 public:
  // Connects, within options.connect_timeout. TCP keepalives on both sides
  // (the server's as session settings), so that either notices a dead peer
  // within seconds.
  static Connected connect(const ConnectionSettings& settings, const SessionOptions& options);

  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // The server process serving this connection.
  int backend_pid() const { return PQbackendPID(conn_); }
  // Whether the server has closed the connection or told it is going away,
  // as far as can be seen without waiting. Only while no answer is owed.
  bool seems_lost();

  // --- Pipeline mode ---
  // Each returns false when libpq refuses (the connection is then broken).
  bool send_prepare(const char* name, const std::string& sql, std::span<const Oid> types);
  // `answer`, when not null, receives the statement's result at settle().
  bool send_prepared(const char* name, const Params& params, PgResult* answer);
  // An unnamed statement; the server infers its parameters' types.
  bool send_query(const std::string& sql, const Params& params, PgResult* answer);
  bool send_sync();
  // Hands what is queued to the kernel as far as that goes without waiting;
  // the rest goes with the next settle(). The answers stay owed.
  bool push();
  bool owes_answers() const { return !owed_.empty(); }
  // Sends everything queued and reads every answer owed, up to the last
  // Sync, in order. Io::ok even when statements failed: see failure().
  Io settle(Deadline deadline);
  // The first statement that failed during the last settle() (its
  // SQLSTATE, never empty for a server's error), or nothing.
  struct Failure {
    std::string sqlstate;
    std::string message;
  };
  const std::optional<Failure>& failure() const { return failure_; }

  // --- One statement at a time (not in pipeline mode) ---
  // Runs `sql` (with `params` when given: one statement, binary results) and
  // gives the result of the first statement that failed, else of the last
  // one: see PgResult::succeeded(). A lost connection or a timeout is a
  // Status (unavailable).
  Result<PgResult> execute(const std::string& sql, Deadline deadline);
  Result<PgResult> execute(const std::string& sql, const Params& params, Deadline deadline);
  // COPY ... FROM STDIN: `next` puts the next bytes into its first argument
  // and returns true, or returns false at the end; a reason it leaves in its
  // second argument then aborts the COPY instead (the server fails it, and
  // the Status carries the reason). Each wait is bounded by `wait`.
  Status copy_in(const std::string& sql,
                 const std::function<bool(std::string& bytes, std::string& abort_reason)>& next,
                 std::chrono::milliseconds wait);
  // COPY ... TO STDOUT: `sink` gets each piece the server sends, in order,
  // and returns false to stop (the COPY is then cancelled by closing the
  // connection). Each wait is bounded by `wait`.
  Status copy_out(const std::string& sql, const std::function<bool(std::string_view)>& sink,
                  std::chrono::milliseconds wait);

  // What the server or libpq last said, for messages.
  std::string error_text() const;

 private:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  static void on_notice(void* self, const PGresult* notice);
  Io wait_for(short events, Deadline deadline, short& revents);
  Io flush(Deadline deadline);
  // Reads the next result; waits while libpq would block.
  Io next_result(PgResult& out, Deadline deadline);
  Result<PgResult> finish_statement(Deadline deadline);
  // Sends a COPY and reads its start (`wanted`: COPY_IN or COPY_OUT).
  Status start_copy(const std::string& sql, ExecStatusType wanted, std::chrono::milliseconds wait);
  // Reads the COPY's outcome, up to its end.
  Status end_copy(std::chrono::milliseconds wait);
  Status io_failure(Io io, const char* doing) const;

  PGconn* conn_;
  // What each owed answer is: a statement's (with where it goes, perhaps
  // nowhere) or a Sync's.
  struct Owed {
    bool sync = false;
    PgResult* answer = nullptr;
  };
  std::deque<Owed> owed_;
  std::optional<Failure> failure_;
  // The server said it ends the session.
  bool ending_ = false;
};

}  // namespace vrx::pg

#endif  // PLATFORM_FILES_PG_CONNECTION_H_
