/*
 * Wraps libpq for the engine: it opens nonblocking connections with keepalives on both sides,
 * encodes parameters in the server's binary formats, runs single statements, pipelines and COPY in
 * either direction, all under deadlines. In a pipeline each send_prepare, send_prepared,
 * send_query and send_sync call that succeeds appends one entry to owed_; settle then reads the
 * answers in that same order, stores those asked for and keeps only the first real failure.
 * execute, copy_in and copy_out wait for their own results instead. Process-wide atomic counters
 * tally round trips, statements, commits, connection attempts and time spent in poll, and
 * pg_engine_statistics reads them.
 */
#include "platform/files/pg_connection.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files/pg_status_mapping.h"

namespace vrx::pg {
namespace {

// Shared by every connection in the process; relaxed atomics suffice because these are only
// tallies read for figures, never used to order other data.
struct AtomicCounters {
  std::atomic<std::uint64_t> round_trips{0}, statements{0}, commits{0}, connections{0};
  std::atomic<std::uint64_t> wait_nanoseconds{0};
};

// A function-local static, built on first use; since C++11 that first use is thread-safe.
AtomicCounters& shared_counters() {
  static AtomicCounters c;
  return c;
}


// Big-endian, the byte order of the server's binary formats: 0x01020304 is written as 01 02 03 04.
void put_be32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

// High word first, so the eight bytes stay big-endian.
void put_be64(std::string& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}

// Reads the bytes as one big-endian unsigned number, e.g. 00 00 01 00 gives 256; callers here pass
// exactly 4 or 8 bytes.
std::uint64_t get_be(std::string_view bytes) {
  std::uint64_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

// A one-dimensional array without nulls, in the server's binary format.
template <typename T>
std::string array_bytes(std::span<const T> values, Oid element_type) {
  // Layout: number of dimensions, has-nulls flag, element type, then for each dimension its size
  // and lower bound, then each element as a 4-byte length and its bytes.
  std::string out;
  // An empty array has zero dimensions and hence no size and lower-bound pair at all.
  if (values.empty()) {
    put_be32(out, 0);  // no dimensions
    put_be32(out, 0);  // no nulls
    put_be32(out, element_type);
    return out;
  }
  put_be32(out, 1);
  put_be32(out, 0);
  put_be32(out, element_type);
  put_be32(out, static_cast<std::uint32_t>(values.size()));
  put_be32(out, 1);  // lower bound
  // For two int4 values: 20 header bytes plus 8 bytes per element (length 4, then the value), 36
  // bytes in all.
  for (T v : values) {
    put_be32(out, sizeof(T));
    // The width follows sizeof(T): an 8-byte type is written as 8 bytes and anything else as 4, so
    // only 4- and 8-byte element types are encoded correctly.
    if constexpr (sizeof(T) == 8) {
      put_be64(out, static_cast<std::uint64_t>(v));
    } else {
      put_be32(out, static_cast<std::uint32_t>(v));
    }
  }
  return out;
}

}  // namespace

// Rounded up so that 0.3 ms left gives 1, not 0, which would make poll return at once and spin; a
// deadline already passed gives 0, a check without waiting.
int Deadline::poll_milliseconds() const {
  const auto left = at_ - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void count_commit() { shared_counters().commits.fetch_add(1, std::memory_order_relaxed); }

// "program@host", cut to 63 bytes, the longest application name the server keeps.
std::string default_application_name() {
  std::string name = program_invocation_short_name;
  char host[256] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name always ends
  // in a null even if cut.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') name += std::string("@") + host;
  if (name.size() > 63) name.resize(63);
  return name;
}

// --- PgResult ---

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  // Guards against self-move; frees the current result, then takes the other's, leaving the other
  // empty.
  if (this != &other) {
    PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}

// A null result fails, and so does every status other than these two, COPY and pipeline states
// included.
bool PgResult::succeeded() const {
  const ExecStatusType s = status();
  return result_ != nullptr && (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK);
}

// Empty when there is no result or the error carries no code, as with failures found by libpq
// itself.
std::string PgResult::sqlstate() const {
  const char* code = result_ != nullptr ? PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
  return code != nullptr ? code : "";
}

std::string PgResult::message() const {
  if (result_ == nullptr) return "no answer";
  // Such a result has no error text of its own: it only says an earlier statement in the pipeline
  // failed.
  if (status() == PGRES_PIPELINE_ABORTED) return "not run: a statement before it failed";
  const char* primary = PQresultErrorField(result_, PG_DIAG_MESSAGE_PRIMARY);
  // Falls back to the status name when there is no primary message, then adds the SQLSTATE in
  // parentheses when there is one.
  std::string text = primary != nullptr ? primary : PQresStatus(status());
  if (const std::string code = sqlstate(); !code.empty()) text += " (" + code + ")";
  return text;
}

// A row or column past the end, or a null, gives an empty view, which looks the same as an empty
// value.
std::string_view PgResult::bytes(int row, int column) const {
  if (row >= rows() || column >= columns() || is_null(row, column)) return {};
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

// Results are asked for in binary format, so an int8 is 8 big-endian bytes; any other length gives
// nullopt.
std::optional<std::int64_t> PgResult::int8(int row, int column) const {
  if (row >= rows() || column >= columns() || is_null(row, column)) return std::nullopt;
  const std::string_view b = bytes(row, column);
  if (b.size() != 8) return std::nullopt;
  return static_cast<std::int64_t>(get_be(b));
}

std::optional<std::int32_t> PgResult::int4(int row, int column) const {
  if (row >= rows() || column >= columns() || is_null(row, column)) return std::nullopt;
  const std::string_view b = bytes(row, column);
  if (b.size() != 4) return std::nullopt;
  // Taken through uint32 so the low 32 bits become the signed value by two's complement.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_be(b)));
}

std::optional<bool> PgResult::boolean(int row, int column) const {
  if (row >= rows() || column >= columns() || is_null(row, column)) return std::nullopt;
  const std::string_view b = bytes(row, column);
  if (b.size() != 1) return std::nullopt;
  // A binary boolean is one byte, non-zero for true.
  return b[0] != 0;
}

// --- Params ---

void Params::add(std::string_view encoded) {
  // Offsets, not pointers, are kept because buffer_ may move as values are appended; values()
  // turns them into pointers afterwards.
  offsets_.push_back(buffer_.size());
  lengths_.push_back(static_cast<int>(encoded.size()));
  // Every parameter is sent in binary format.
  formats_.push_back(1);
  buffer_.append(encoded);
}

Params& Params::int4(std::int32_t value) {
  std::string b;
  put_be32(b, static_cast<std::uint32_t>(value));
  add(b);
  return *this;
}

Params& Params::int8(std::int64_t value) {
  std::string b;
  put_be64(b, static_cast<std::uint64_t>(value));
  add(b);
  return *this;
}

Params& Params::bytes(std::string_view value) {
  add(value);
  return *this;
}

Params& Params::int4_array(std::span<const std::int32_t> values) {
  add(array_bytes(values, kInt4Oid));
  return *this;
}

Params& Params::int8_array(std::span<const std::int64_t> values) {
  add(array_bytes(values, kInt8Oid));
  return *this;
}

// The pointer array is rebuilt on each call, so it is valid only until the next add or the next
// call to values().
const char* const* Params::values() const {
  pointers_.clear();
  for (std::size_t offset : offsets_) pointers_.push_back(buffer_.data() + offset);
  return pointers_.data();
}

// --- ConnectionSettings ---

Result<ConnectionSettings> ConnectionSettings::parse(std::string_view conninfo) {
  char* error = nullptr;
  const std::string text(conninfo);
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  // libpq's error text is freed unread so that a password quoted in it never reaches the message.
  if (options == nullptr) {
    // libpq's message may quote the string, password and all.
    if (error != nullptr) PQfreemem(error);
    return Status::invalid_argument(
        "the database's connection string cannot be read (neither key=value words nor a "
        "postgresql:// URI)");
  }
  ConnectionSettings settings;
  // Only options with a value are kept, so anything unset is left for libpq to default at connect
  // time.
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) settings.values_.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(options);
  return settings;
}

// The first match wins; a keyword that is absent gives an empty string, as does one set to empty.
std::string ConnectionSettings::value(std::string_view keyword) const {
  for (const auto& [k, v] : values_) {
    if (k == keyword) return v;
  }
  return {};
}

// Built from user, host or hostaddr, port and dbname only, never the password: user=app host=db
// port=5433 dbname=items gives "app@db:5433/items"; with none of them it gives "(default
// host)/(default database)".
std::string ConnectionSettings::display_name() const {
  std::string name;
  if (std::string user = value("user"); !user.empty()) name += user + "@";
  std::string host = value("host");
  if (host.empty()) host = value("hostaddr");
  name += host.empty() ? "(default host)" : host;
  if (std::string port = value("port"); !port.empty()) name += ":" + port;
  const std::string dbname = value("dbname");
  name += "/" + (dbname.empty() ? std::string("(default database)") : dbname);
  return name;
}

// --- PgConnection ---

Connected PgConnection::connect(const ConnectionSettings& settings, const SessionOptions& options) {
  // The string's own values first, then ours, which win: libpq takes the
  // last value of a keyword.
  std::vector<std::pair<std::string, std::string>> values;
  // The string's own options are taken out here so that the server settings below can be appended
  // to them as one value.
  std::string server_options = settings.value("options");
  for (const auto& [keyword, value] : settings.values()) {
    if (keyword != "options") values.emplace_back(keyword, value);
  }
  // TCP keepalives on the server's side too: what lets the server notice a
  // dead workstation (within 15 s) and free its locks.
  std::vector<std::pair<std::string, std::string>> server_settings = {
      {"tcp_keepalives_idle", "5"},
      {"tcp_keepalives_interval", "2"},
      {"tcp_keepalives_count", "3"},
      {"tcp_user_timeout", "10000"}};
  // The caller's settings come after these defaults in the same options value.
  server_settings.insert(server_settings.end(), options.server_settings.begin(),
                         options.server_settings.end());
  for (const auto& [name, value] : server_settings) {
    if (!server_options.empty()) server_options += ' ';
    server_options += "-c " + name + "=" + value;
  }
  if (!server_options.empty()) values.emplace_back("options", server_options);
  if (!options.application_name.empty()) {
    values.emplace_back("application_name", options.application_name);
  }
  // Rounded up to whole seconds, the unit of libpq's connect_timeout: 1500 ms gives 2.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(options.connect_timeout).count();
  // Appended after the string's values, so these override any the string sets.
  for (const auto& [keyword, value] :
       std::initializer_list<std::pair<const char*, std::string>>{
           {"connect_timeout", std::to_string(seconds)},
           {"keepalives", "1"},
           {"keepalives_idle", "5"},
           {"keepalives_interval", "2"},
           {"keepalives_count", "3"},
           {"tcp_user_timeout", "10000"}}) {
    values.emplace_back(keyword, value);
  }
  // The arrays point into the strings held by values, which must outlive the call below; both end
  // with a null entry, as libpq requires.
  std::vector<const char*> keywords, texts;
  for (const auto& [keyword, value] : values) {
    keywords.push_back(keyword.c_str());
    texts.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  texts.push_back(nullptr);

  // Counted on every attempt, including those that fail.
  shared_counters().connections.fetch_add(1, std::memory_order_relaxed);
  const std::string where = settings.display_name();
  PGconn* raw = PQconnectStartParams(keywords.data(), texts.data(), 0);
  if (raw == nullptr) return {FileStatus::damaged(), "cannot connect: out of memory", nullptr};
  // Owned from here on, so every return path below closes the connection.
  std::unique_ptr<PgConnection> connection(new PgConnection(raw));
  // Set before the first poll, so that the server's refusal reads as a code.
  PQsetErrorVerbosity(raw, PQERRORS_SQLSTATE);
  // The receiver is given the object's address; it lives on the heap behind the unique_ptr, so
  // moving the pointer out does not move it.
  PQsetNoticeReceiver(raw, &PgConnection::on_notice, connection.get());

  const Deadline deadline = Deadline::after(options.connect_timeout);
  // An asynchronous connect starts as if libpq had asked to write; a connection already bad skips
  // the loop.
  PostgresPollingStatusType state =
      PQstatus(raw) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    short revents = 0;
    const Io io = connection->wait_for(state == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                                       deadline, revents);
    if (io == Io::timed_out) {
      return {FileStatus::damaged(),
              "cannot connect to " + where + ": no answer within " +
                  std::to_string(seconds) + " s",
              nullptr};
    }
    // A lost socket ends the loop; the check below then reports libpq's own reason.
    if (io == Io::lost) break;
    state = PQconnectPoll(raw);
  }
  if (state != PGRES_POLLING_OK || PQstatus(raw) != CONNECTION_OK) {
    // The SQLSTATE is taken from the connection's error message, which carries it because of the
    // verbosity set above.
    const std::string sqlstate = sqlstate_in_connection_message(PQerrorMessage(raw));
    const FileStatus status = status_from_sqlstate(FailedStep::open, sqlstate);
    std::string why;
    // A few well-known codes get plain words; the code itself is added after them.
    if (sqlstate == "3D000") {
      why = "no such database";
    } else if (sqlstate == "28P01" || sqlstate == "28000") {
      why = "the server refused the login";
    } else if (sqlstate == "53300") {
      why = "too many connections";
    } else if (!sqlstate.empty()) {
      why = "the server refused the connection";
    } else {
      // libpq's own words: refused, unreachable, no such host. They name
      // the host and port, never the password.
      why = connection->error_text();
    }
    if (!sqlstate.empty()) why += " (" + sqlstate + ")";
    return {status, "cannot connect to " + where + ": " + why, nullptr};
  }
  // Nonblocking, so no send ever stalls; flush and wait_for drive the socket under deadlines.
  // Pipeline mode is entered only when asked for.
  if (PQsetnonblocking(raw, 1) != 0 || (options.pipeline && PQenterPipelineMode(raw) != 1)) {
    return {FileStatus::damaged(), "cannot set the connection up: " + connection->error_text(),
            nullptr};
  }
  return {FileStatus::success(), {}, std::move(connection)};
}

PgConnection::~PgConnection() { PQfinish(conn_); }

std::string PgConnection::error_text() const {
  // libpq's message on one line: its line breaks and indents become one space.
  std::string text;
  // Runs of line breaks, tabs and spaces collapse to one space: "could not connect\n\tIs the
  // server running?" becomes "could not connect Is the server running?".
  for (const char* c = PQerrorMessage(conn_); *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (!blank) {
      text += *c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "the connection failed" : text;
}

// revents is cleared first, so a caller sees 0 unless poll reported something.
Io PgConnection::wait_for(short events, Deadline deadline, short& revents) {
  revents = 0;
  const int fd = PQsocket(conn_);
  if (fd < 0) return Io::lost;
  const auto began = Clock::now();
  int ready;
  for (;;) {
    pollfd p = {fd, events, 0};
    ready = ::poll(&p, 1, deadline.poll_milliseconds());
    // An interrupted poll is retried with the time left recomputed; if the deadline has passed
    // meanwhile it counts as a timeout.
    if (ready < 0 && errno == EINTR) {
      if (deadline.passed()) {
        ready = 0;
        break;
      }
      continue;
    }
    revents = p.revents;
    break;
  }
  // Time spent waiting is added even when the wait times out or fails.
  shared_counters().wait_nanoseconds.fetch_add(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count()),
      std::memory_order_relaxed);
  if (ready < 0) return Io::lost;
  if (ready == 0) return Io::timed_out;
  return Io::ok;
}

// PQflush returns 1 while output is still queued, so the loop waits and tries again until
// everything is sent or the deadline passes.
Io PgConnection::flush(Deadline deadline) {
  for (;;) {
    const int r = PQflush(conn_);
    if (r == 0) return Io::ok;
    if (r < 0) return Io::lost;
    short revents = 0;
    if (Io io = wait_for(POLLIN | POLLOUT, deadline, revents); io != Io::ok) return io;
    // Answers arriving meanwhile are taken in, so that the server, which
    // may be waiting to send them, goes on reading.
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn_) == 0) {
      return Io::lost;
    }
  }
}

// Loops until libpq holds a whole result, still flushing queued output on each pass and waiting
// for writability only while some remains.
Io PgConnection::next_result(PgResult& out, Deadline deadline) {
  while (PQisBusy(conn_) != 0) {
    const int flushed = PQflush(conn_);
    if (flushed < 0) return Io::lost;
    short revents = 0;
    if (Io io = wait_for(static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), deadline,
                         revents);
        io != Io::ok) {
      return io;
    }
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn_) == 0) {
      return Io::lost;
    }
  }
  // Null when a statement's results have ended or nothing more is pending.
  out = PgResult(PQgetResult(conn_));
  return Io::ok;
}

void PgConnection::on_notice(void* self, const PGresult* notice) {
  // An error the server sends between statements comes as a notice: the
  // server ending the session (terminated, shutting down). Nothing is
  // printed.
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr &&
      (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0)) {
    static_cast<PgConnection*>(self)->ending_ = true;
  }
}

// A poll with zero timeout: no input waiting means the connection is taken as alive.
bool PgConnection::seems_lost() {
  if (ending_ || PQstatus(conn_) != CONNECTION_OK) return true;
  const int fd = PQsocket(conn_);
  if (fd < 0) return true;
  pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  // Nothing is owed, yet something came: the end of the connection, or the
  // server saying it ends the session.
  return PQconsumeInput(conn_) == 0 || ending_ || PQstatus(conn_) != CONNECTION_OK;
}

// Each send that succeeds owes one answer; a prepare's answer is not stored.
bool PgConnection::send_prepare(const char* name, const std::string& sql,
                                std::span<const Oid> types) {
  if (PQsendPrepare(conn_, name, sql.c_str(), static_cast<int>(types.size()), types.data()) != 1) {
    return false;
  }
  owed_.push_back({false, nullptr});
  shared_counters().statements.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// answer, when given, must stay valid until settle has filled it.
bool PgConnection::send_prepared(const char* name, const Params& params, PgResult* answer) {
  if (PQsendQueryPrepared(conn_, name, params.count(), params.values(), params.lengths(),
                          params.formats(), 1) != 1) {
    return false;
  }
  owed_.push_back({false, answer});
  shared_counters().statements.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Parameter types are left for the server to infer; results come in binary format.
bool PgConnection::send_query(const std::string& sql, const Params& params, PgResult* answer) {
  if (PQsendQueryParams(conn_, sql.c_str(), params.count(), nullptr, params.values(),
                        params.lengths(), params.formats(), 1) != 1) {
    return false;
  }
  owed_.push_back({false, answer});
  shared_counters().statements.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The owed Sync marks where the server's error recovery ends, so statements after it run even if
// one before failed.
bool PgConnection::send_sync() {
  // PQpipelineSync also tries to flush; in nonblocking mode it never waits.
  if (PQpipelineSync(conn_) != 1) return false;
  owed_.push_back({true, nullptr});
  return true;
}

// One flush attempt that never waits; false only on an error, and any unsent output stays queued.
bool PgConnection::push() { return PQflush(conn_) >= 0; }

// Reads every owed answer in send order. For prepare, query, Sync the results arrive as:
// prepare's, null, query's, null, then PIPELINE_SYNC. failure_ keeps the first real error; aborted
// statements after it are skipped.
Io PgConnection::settle(Deadline deadline) {
  failure_.reset();
  if (owed_.empty()) return Io::ok;
  shared_counters().round_trips.fetch_add(1, std::memory_order_relaxed);
  if (Io io = flush(deadline); io != Io::ok) return io;
  auto note_failure = [&](const PgResult& result) {
    if (failure_ || result.status() == PGRES_PIPELINE_ABORTED) return;
    failure_ = Failure{result.sqlstate(), result.message()};
  };
  while (!owed_.empty()) {
    const Owed owed = owed_.front();
    PgResult result;
    if (Io io = next_result(result, deadline); io != Io::ok) return io;
    if (!result) {
      // A statement or a Sync without its answer: the connection broke
      // (libpq has then nothing more to give).
      return Io::lost;
    }
    if (owed.sync) {
      if (result.status() != PGRES_PIPELINE_SYNC) {
        // Something else where the Sync's answer belongs: an error the
        // server sent on its own as it went away.
        note_failure(result);
        if (PQstatus(conn_) != CONNECTION_OK) return Io::lost;
        continue;
      }
      owed_.pop_front();
      continue;
    }
    if (!result.succeeded()) note_failure(result);
    if (owed.answer != nullptr) *owed.answer = std::move(result);
    owed_.pop_front();
    // Each statement's results end with a null.
    PgResult end;
    if (Io io = next_result(end, deadline); io != Io::ok) return io;
    if (end) return Io::lost;  // more than one result for a statement: not a server of ours
  }
  if (PQstatus(conn_) != CONNECTION_OK) return Io::lost;
  return Io::ok;
}

// A timeout has no libpq text to add; a lost connection adds libpq's own reason.
Status PgConnection::io_failure(Io io, const char* doing) const {
  if (io == Io::timed_out) {
    return Status::unavailable(std::string("no answer from the server while ") + doing);
  }
  return Status::unavailable(std::string("the connection was lost while ") + doing + ": " +
                             error_text());
}

// The simple protocol may carry several statements in one string and returns text results.
Result<PgResult> PgConnection::execute(const std::string& sql, Deadline deadline) {
  if (PQsendQuery(conn_, sql.c_str()) != 1) return io_failure(Io::lost, "sending a statement");
  return finish_statement(deadline);
}

Result<PgResult> PgConnection::execute(const std::string& sql, const Params& params,
                                       Deadline deadline) {
  if (PQsendQueryParams(conn_, sql.c_str(), params.count(), nullptr, params.values(),
                        params.lengths(), params.formats(), 1) != 1) {
    return io_failure(Io::lost, "sending a statement");
  }
  return finish_statement(deadline);
}

// Drains every result so the connection is ready for the next statement. With three statements
// where the second fails, the first is kept, the second replaces it, and the third leaves the
// failure in place.
Result<PgResult> PgConnection::finish_statement(Deadline deadline) {
  shared_counters().statements.fetch_add(1, std::memory_order_relaxed);
  shared_counters().round_trips.fetch_add(1, std::memory_order_relaxed);
  if (Io io = flush(deadline); io != Io::ok) return io_failure(io, "sending a statement");
  PgResult kept;
  for (;;) {
    PgResult result;
    if (Io io = next_result(result, deadline); io != Io::ok) {
      return io_failure(io, "waiting for a statement");
    }
    if (!result) break;
    // A COPY would leave this loop waiting for data the caller never sends or reads.
    if (result.status() == PGRES_COPY_IN || result.status() == PGRES_COPY_OUT) {
      return Status::invalid_argument("a COPY where none was expected");
    }
    // The first failure, else the last result.
    if (!kept || kept.succeeded()) kept = std::move(result);
  }
  if (PQstatus(conn_) != CONNECTION_OK) return io_failure(Io::lost, "running a statement");
  if (!kept) return Status::damaged("no answer to a statement");
  return kept;
}

// Each step gets its own full wait rather than sharing one deadline.
Status PgConnection::start_copy(const std::string& sql, ExecStatusType wanted,
                                std::chrono::milliseconds wait) {
  if (PQsendQuery(conn_, sql.c_str()) != 1) return io_failure(Io::lost, "starting a COPY");
  shared_counters().statements.fetch_add(1, std::memory_order_relaxed);
  if (Io io = flush(Deadline::after(wait)); io != Io::ok) return io_failure(io, "starting a COPY");
  PgResult started;
  if (Io io = next_result(started, Deadline::after(wait)); io != Io::ok) {
    return io_failure(io, "starting a COPY");
  }
  if (started && started.status() == wanted) return Status();
  Status refused = Status::damaged(started.message());
  // Whatever else the statement answered, up to its end.
  for (PgResult rest; next_result(rest, Deadline::after(wait)) == Io::ok && rest;) {
  }
  return refused;
}

// After a COPY the server sends its final result, then the null that ends the statement.
Status PgConnection::end_copy(std::chrono::milliseconds wait) {
  std::optional<Status> failed;
  for (;;) {
    PgResult result;
    if (Io io = next_result(result, Deadline::after(wait)); io != Io::ok) {
      return io_failure(io, "ending a COPY");
    }
    if (!result) break;
    if (!result.succeeded() && !failed) failed = Status::damaged(result.message());
  }
  if (PQstatus(conn_) != CONNECTION_OK) return io_failure(Io::lost, "ending a COPY");
  return failed ? *failed : Status();
}

// next returns false to stop; a reason it leaves in abort_reason is sent with the end of the COPY
// so the server fails it, and that reason is returned instead of the server's status.
Status PgConnection::copy_in(
    const std::string& sql,
    const std::function<bool(std::string& bytes, std::string& abort_reason)>& next,
    std::chrono::milliseconds wait) {
  if (Status started = start_copy(sql, PGRES_COPY_IN, wait); !started.ok()) return started;
  std::string bytes, abort_reason;
  for (;;) {
    bytes.clear();
    if (!next(bytes, abort_reason)) break;
    for (;;) {
      // A result of 0 means libpq's buffer is full in nonblocking mode.
      const int put = PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size()));
      if (put == 1) break;
      if (put < 0) return io_failure(Io::lost, "sending records");
      // Nonblocking and libpq's buffer is full: let the kernel take some.
      if (Io io = flush(Deadline::after(wait)); io != Io::ok) {
        return io_failure(io, "sending records");
      }
    }
    // Hand it on as it comes, so that libpq's buffer stays small.
    if (PQflush(conn_) < 0) return io_failure(Io::lost, "sending records");
  }
  for (;;) {
    const int end = PQputCopyEnd(conn_, abort_reason.empty() ? nullptr : abort_reason.c_str());
    if (end == 1) break;
    if (end < 0) return io_failure(Io::lost, "ending a COPY");
    if (Io io = flush(Deadline::after(wait)); io != Io::ok) return io_failure(io, "ending a COPY");
  }
  // The end of the COPY is only queued by PQputCopyEnd; this flush sends it.
  if (Io io = flush(Deadline::after(wait)); io != Io::ok) return io_failure(io, "ending a COPY");
  const Status ended = end_copy(wait);
  if (!abort_reason.empty()) return Status::invalid_argument(abort_reason);
  return ended;
}

Status PgConnection::copy_out(const std::string& sql,
                              const std::function<bool(std::string_view)>& sink,
                              std::chrono::milliseconds wait) {
  if (Status started = start_copy(sql, PGRES_COPY_OUT, wait); !started.ok()) return started;
  for (;;) {
    char* piece = nullptr;
    // Asynchronous mode: 0 means no whole row has arrived yet, so the code waits for input and
    // reads it in.
    const int got = PQgetCopyData(conn_, &piece, 1);
    if (got > 0) {
      const bool go_on = sink(std::string_view(piece, static_cast<std::size_t>(got)));
      PQfreemem(piece);
      // Stopped by the sink: the connection is left mid-COPY, unusable.
      if (!go_on) return Status();
      continue;
    }
    // After -1, end_copy reads the COPY's final result.
    if (got == -1) break;  // the end of the COPY
    if (got < -1) return io_failure(Io::lost, "reading records");
    short revents = 0;
    if (Io io = wait_for(POLLIN, Deadline::after(wait), revents); io != Io::ok) {
      return io_failure(io, "reading records");
    }
    if (PQconsumeInput(conn_) == 0) return io_failure(Io::lost, "reading records");
  }
  return end_copy(wait);
}

}  // namespace vrx::pg

namespace vrx {

// Each counter is read on its own, so the figures may come from slightly different moments;
// waiting time is turned from nanoseconds into seconds.
PgEngineStatistics pg_engine_statistics() {
  const pg::AtomicCounters& c = pg::shared_counters();
  return {c.round_trips.load(std::memory_order_relaxed),
          c.statements.load(std::memory_order_relaxed), c.commits.load(std::memory_order_relaxed),
          c.connections.load(std::memory_order_relaxed),
          static_cast<double>(c.wait_nanoseconds.load(std::memory_order_relaxed)) / 1e9};
}

}  // namespace vrx
