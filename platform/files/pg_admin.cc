/*
 * Administers indexed files kept as PostgreSQL tables: creating, finding, removing, loading,
 * dumping, checking, measuring and rebuilding them. Each public method first validates the
 * description, then opens a connection of its own through connect() and wraps it in a Session,
 * which gives every statement a fresh deadline and turns any failure into a Status by its
 * SQLSTATE. Most methods then locate the table with find_table and compare its comment with the
 * description, and Transaction guards undo any unfinished work when they leave scope. remove and
 * rebuild first go through take_to_ourselves, whose advisory lock fails while any program has the
 * file open. load streams the input through COPY with a RecordSource, either into a table it
 * creates (unique indexes built after the rows) or through a temporary staging table into an
 * existing one.
 */
#include "platform/files/pg_admin.h"

#include <charconv>
#include <cstdio>
#include <istream>
#include <ostream>

#include "platform/files/file_description.h"
#include "platform/files/pg_connection.h"
#include "platform/files/pg_copy.h"
#include "platform/files/pg_store.h"
#include "platform/files/pg_table.h"

namespace vrx {
namespace {

using pg::Params;
using pg::PgConnection;
using pg::PgResult;

// Records a load hands to COPY at a time.
constexpr std::size_t kLoadChunkBytes = 256 * 1024;
// Rows a check reports one by one; past them it counts.
constexpr int kMaxRowProblems = 1000;

// Maps well-known PostgreSQL SQLSTATEs to Status codes, and anything not listed to damaged. For
// example, "23505" (unique violation) becomes duplicate_key, any "28…" authorization class becomes
// no_permission, and "55P03", which a statement gets after the 5s lock_timeout set in connect(),
// becomes in_use.
Status status_of(const PgResult& result, const std::string& doing) {
  const std::string code = result.sqlstate();
  std::string message = doing + ": " + result.message();
  if (code == "42501" || code == "25006" || code.starts_with("28")) {
    return Status::no_permission(std::move(message));
  }
  if (code == "42P07") return Status::already_exists(std::move(message));
  if (code == "23505") return Status::duplicate_key(std::move(message));
  if (code == "55P03" || code == "40P01" || code == "40001") {
    return Status::in_use(std::move(message));
  }
  if (code == "3D000" || code == "3F000" || code == "42P01") {
    return Status::not_found(std::move(message));
  }
  return Status::damaged(std::move(message));
}

// The from_chars error is ignored, so text with no leading digits gives 0 and parsing stops at the
// first non-digit: "" gives 0 and "12abc" gives 12. Callers rely on this for count(*) and size
// columns, which are always digits.
std::int64_t number(std::string_view text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Binary megabytes with one decimal: 1048576 gives "1.0 MB" and 1572864 gives "1.5 MB".
std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// One connection and the statements run on it, each failure a Status.
class Session {
 public:
  // Owns the connection. wait_ is measured afresh for each statement, not shared across the calls
  // of a method.
  Session(std::unique_ptr<PgConnection> connection, std::chrono::milliseconds wait)
      : connection_(std::move(connection)), wait_(wait) {}
  PgConnection& connection() { return *connection_; }
  std::chrono::milliseconds wait() const { return wait_; }

  // Text results.
  Result<PgResult> run(const std::string& sql, const std::string& doing) {
    // Both a failed send and a statement the server rejected come back as a failed Result, through
    // checked().
    return checked(connection_->execute(sql, pg::Deadline::after(wait_)), doing);
  }
  // Binary results.
  Result<PgResult> run(const std::string& sql, const Params& params, const std::string& doing) {
    return checked(connection_->execute(sql, params, pg::Deadline::after(wait_)), doing);
  }
  // The transaction left open by a failure goes; the session may go on.
  void roll_back() { connection_->execute("ROLLBACK", pg::Deadline::after(wait_)); }
  // Inside a transaction: a statement whose failure leaves the transaction
  // usable (it is undone to a savepoint).
  Result<PgResult> run_undoable(const std::string& sql, const std::string& doing) {
    // PostgreSQL refuses every further statement of a transaction after one fails. Rolling back to
    // the savepoint keeps the enclosing transaction usable, so load can go on to look for
    // duplicates and check can go on to the next index. When the RELEASE or ROLLBACK TO itself
    // fails, its status is returned in place of the statement's.
    if (Result<PgResult> saved = run("SAVEPOINT undoable", doing); !saved.ok()) {
      return saved.status();
    }
    Result<PgResult> result = run(sql, doing);
    if (Result<PgResult> back =
            run(result.ok() ? "RELEASE SAVEPOINT undoable" : "ROLLBACK TO SAVEPOINT undoable",
                doing);
        !back.ok()) {
      return back.status();
    }
    return result;
  }

 private:
  // A transport failure keeps its own code with `doing` put in front. A server error is classified
  // by status_of with `doing` in the message.
  static Result<PgResult> checked(Result<PgResult> result, const std::string& doing) {
    if (!result.ok()) return result.status().prefixed(doing);
    if (!result->succeeded()) return status_of(*result, doing);
    return result;
  }
  std::unique_ptr<PgConnection> connection_;
  std::chrono::milliseconds wait_;
};

// A transaction that is rolled back unless committed.
class Transaction {
 public:
  // Sends ROLLBACK from the destructor only between a successful begin() and commit(). Every early
  // return of a method therefore undoes its work, such as a table created in load before a
  // duplicate key is found.
  explicit Transaction(Session& session) : session_(session) {}
  ~Transaction() {
    if (open_) session_.roll_back();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // The statement is a parameter so that check and statistics can ask for a read-only
  // repeatable-read snapshot.
  Status begin(const char* sql = "BEGIN") {
    Result<PgResult> r = session_.run(sql, "cannot begin a transaction");
    open_ = r.ok();
    return r.status();
  }
  Status commit() {
    Result<PgResult> r = session_.run("COMMIT", "cannot commit");
    // open_ is cleared whatever COMMIT answers, so the destructor never sends a ROLLBACK after a
    // commit attempt.
    open_ = false;
    return r.status();
  }

 private:
  Session& session_;
  bool open_ = false;
};

// One row of pg::find_table_sql. has_comment tells a table with no comment apart from one whose
// comment is empty; the comment holds the description the table was made for.
struct Table {
  std::string name;    // unquoted
  std::string quoted;  // ready for SQL
  std::int32_t oid = 0;
  bool ordinary = false;
  bool has_comment = false;
  std::string comment;
};

// The file's table; not_found when there is none.
Result<Table> find_table(Session& session, const FileDescription& description) {
  // The quoted name goes in as a bound parameter. Both zero rows and more than one row give
  // not_found. Column 0 is the oid, column 1 the ordinary-table flag and column 2 the comment,
  // which may be null.
  Table table;
  table.name = pg::table_name(description);
  table.quoted = pg::quoted_identifier(table.name);
  Result<PgResult> found = session.run(pg::find_table_sql(false), Params().bytes(table.quoted),
                                       "cannot look for table " + table.name);
  if (!found.ok()) return found.status();
  if (found->rows() != 1) return Status::not_found("no table " + table.name);
  table.oid = found->int4(0, 0).value_or(0);
  table.ordinary = found->boolean(0, 1).value_or(false);
  table.has_comment = !found->is_null(0, 2);
  table.comment = std::string(found->bytes(0, 2));
  return table;
}

// Why the table is not the file the description describes; ok when it is.
Status mismatch(const Table& table, const FileDescription& description) {
  // The tests run in order and the first one that fails is the one reported. The comment must
  // equal pg::table_comment(description) byte for byte, so a different record length or key layout
  // is a mismatch.
  if (!table.ordinary) return Status::mismatch(table.name + " is not an ordinary table");
  if (!table.has_comment) {
    return Status::mismatch("table " + table.name + " does not describe itself (no comment)");
  }
  if (table.comment != pg::table_comment(description)) {
    return Status::mismatch("table " + table.name +
                            ": its record length or keys differ from the catalogue (" +
                            table.comment + ")");
  }
  return Status();
}

// The table of a usable file: there, and of this description.
Result<Table> usable_table(Session& session, const FileDescription& description) {
  // A missing table keeps its not_found code, which load uses to decide to create the table.
  Result<Table> table = find_table(session, description);
  if (!table.ok()) return table;
  if (Status differs = mismatch(*table, description); !differs.ok()) return differs;
  return table;
}

// Checks the description itself, then whether its catalogue path yields a table name. An empty
// name rejects the path.
Status valid(const FileDescription& description) {
  if (std::string problem = description_problem(description); !problem.empty()) {
    return Status::invalid_argument("invalid description: " + problem);
  }
  if (pg::table_name(description).empty()) {
    return Status::invalid_argument("the catalogue path " + description.catalogue_path +
                                    " cannot name a table");
  }
  return Status();
}

// SQL substrings count from 1. A key at offset 3 of length 2 gives "substring(data FROM 4 FOR 2)".
std::string substring_of(const KeyDescription& key, const std::string& column) {
  return "substring(" + column + " FROM " + std::to_string(key.offset + 1) + " FOR " +
         std::to_string(key.length) + ")";
}

// Streams the records of `in` as COPY rows. A short final record ends the
// rows (what comes before it is loaded, to be checked, then rolled back);
// an input that cannot be read aborts the COPY.
class RecordSource {
 public:
  // progress is held by reference and must outlive the source.
  RecordSource(std::istream& in, std::size_t length, const LoadProgress& progress)
      : in_(in), record_(length, '\0'), progress_(progress) {}

  // Appends whole COPY rows until the buffer reaches kLoadChunkBytes, so a chunk can run one row
  // past 256 KiB; the first call starts with the COPY header. A read of 0 bytes with the stream
  // bad aborts with a reason. A clean end, or a partial record, appends the trailer and ends. For
  // example, 5 bytes left of an 8-byte record gives "record N is short: 5 bytes of 8", and the
  // rows before it are still sent.
  bool next(std::string& bytes, std::string& abort_reason) {
    if (ended_) return false;
    if (!header_sent_) {
      bytes = pg::copy_header();
      header_sent_ = true;
    }
    while (bytes.size() < kLoadChunkBytes) {
      in_.read(record_.data(), static_cast<std::streamsize>(record_.size()));
      const std::size_t got = static_cast<std::size_t>(in_.gcount());
      if (got == 0 && in_.bad()) {
        abort_reason = "record " + std::to_string(count_ + 1) + ": cannot read the records";
        ended_ = true;
        return false;
      }
      if (got < record_.size()) {
        if (got != 0) {
          short_record_ = "record " + std::to_string(count_ + 1) + " is short: " +
                          std::to_string(got) + " bytes of " + std::to_string(record_.size());
        }
        bytes += pg::copy_trailer();
        ended_ = true;
        return true;
      }
      pg::append_copy_row(bytes, record_);
      ++count_;
      // Reports progress at every 10000th record; load reports the final count itself after it
      // commits.
      if (progress_ && count_ % 10000 == 0) progress_(count_);
    }
    return true;
  }
  std::size_t count() const { return count_; }
  // Why the last record cannot be loaded; empty when it can.
  const std::string& short_record() const { return short_record_; }

 private:
  std::istream& in_;
  std::string record_;
  const LoadProgress& progress_;
  bool header_sent_ = false;
  bool ended_ = false;
  std::size_t count_ = 0;
  std::string short_record_;
};

// Takes the file for this session alone, or says why not: every handle
// holds the file-open lock shared, so taking it exclusive fails while any
// program has the file open; then opens wait for it (and give "99" after
// lock_timeout). Another program's record lock is refused as well.
Status take_to_ourselves(Session& session, const Table& table, const std::string& doing) {
  // The oid goes through uint32 because oids are unsigned. The exclusive try fails while any
  // handle holds the shared file-open lock. As a session-level advisory lock it is not released
  // here: it lasts as long as the Session's connection, and until then opens wait for it.
  const std::string oid = std::to_string(static_cast<std::uint32_t>(table.oid)) + "::oid";
  Result<PgResult> alone = session.run(
      "SELECT pg_try_advisory_lock(" + oid + "::int4, " + std::to_string(pg::kFileOpenLock) + ")",
      doing);
  if (!alone.ok()) return alone.status();
  if (alone->bytes(0, 0) != "t") {
    return Status::in_use("in use by another program (the file is open there); nothing was changed");
  }
  // Two-key advisory locks appear in pg_locks with the first key in classid and objsubid = 2. This
  // counts every such lock that another backend holds with this table's oid as its first key.
  Result<PgResult> held = session.run(
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = (SELECT oid FROM "
      "pg_database WHERE datname = current_database()) AND classid = " + oid +
          " AND objsubid = 2 AND pid <> pg_backend_pid()",
      doing);
  if (!held.ok()) return held.status();
  if (number(held->bytes(0, 0)) != 0) {
    return Status::in_use("a record is locked by another program; nothing was changed");
  }
  return Status();
}

// For example, duplicate_at(7, 0) reads "record 7: a record with the same key exists already (key
// 0)".
Status duplicate_at(std::int64_t record, std::size_t key) {
  return Status::duplicate_key("record " + std::to_string(record) +
                               ": a record with the same key exists already (key " +
                               std::to_string(key) + ")");
}

}  // namespace

// Parses conninfo before connecting at all, so bad connection text fails here and not at the first
// operation. The settings are shared read-only by every later connection.
Result<std::unique_ptr<PgFileAdmin>> PgFileAdmin::create(std::string_view conninfo,
                                                         PgAdminOptions options) {
  Result<pg::ConnectionSettings> parsed = pg::ConnectionSettings::parse(conninfo);
  if (!parsed.ok()) return parsed.status();
  return std::unique_ptr<PgFileAdmin>(new PgFileAdmin(
      std::make_shared<const pg::ConnectionSettings>(std::move(parsed).value()),
      std::move(options)));
}

std::string PgFileAdmin::display_name() const { return settings_->display_name(); }

// A fresh connection per operation. The name given in the options wins over the default
// application name.
Result<std::unique_ptr<PgConnection>> PgFileAdmin::connect() const {
  pg::SessionOptions session;
  session.application_name = options_.application_name.empty() ? pg::default_application_name()
                                                               : options_.application_name;
  session.connect_timeout = options_.connect_timeout;
  session.server_settings = {
      // No statement timeout: a load or a rebuild works as long as it must.
      {"statement_timeout", "0"},
      // A table another program keeps locked is reported, not waited for.
      {"lock_timeout", "5s"},
      {"idle_in_transaction_session_timeout", "0"},
  };
  // Only a missing file or no permission keep their meaning; every other connect failure becomes
  // unavailable.
  pg::Connected connected = PgConnection::connect(*settings_, session);
  if (connected.status.ok()) return std::move(connected.connection);
  if (connected.status == FileStatus::missing_file()) return Status::not_found(connected.message);
  if (connected.status == FileStatus::no_permission()) {
    return Status::no_permission(connected.message);
  }
  return Status::unavailable(connected.message);
}

// The test for an existing table, the creation, the indexes and the comment all happen in one
// transaction. Any failure rolls it all back, so no half-made table is left behind.
Status PgFileAdmin::create(const FileDescription& description) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  const std::string name = pg::table_name(description);
  Transaction transaction(session);
  if (Status begun = transaction.begin(); !begun.ok()) return begun;
  Result<Table> there = find_table(session, description);
  if (there.ok()) return Status::already_exists("table " + name + " exists already");
  if (there.status().code() != Status::Code::not_found) return there.status();
  const std::string doing = "cannot create table " + name;
  if (Result<PgResult> r = session.run(pg::create_table_sql(description), doing); !r.ok()) {
    return r.status();
  }
  for (const std::string& sql : pg::create_index_sql(description)) {
    if (Result<PgResult> r = session.run(sql, doing); !r.ok()) return r.status();
  }
  if (Result<PgResult> r = session.run(pg::comment_sql(description), doing); !r.ok()) {
    return r.status();
  }
  return transaction.commit();
}

// Only presence counts: a table of another description still answers true.
Result<bool> PgFileAdmin::exists(const FileDescription& description) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  Result<Table> there = find_table(session, description);
  if (there.ok()) return true;
  if (there.status().code() == Status::Code::not_found) return false;
  return there.status();
}

// Runs outside any transaction, so the DROP takes effect at once.
Status PgFileAdmin::remove(const FileDescription& description) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  Result<Table> table = find_table(session, description);
  if (!table.ok()) return table.status();
  // Never a table that is no indexed file at all: it is somebody else's.
  if (!table->ordinary || !pg::describes_an_indexed_file(table->comment)) {
    return Status::mismatch("table " + table->name +
                            " is not an indexed file's; nothing was changed");
  }
  const std::string doing = "cannot remove table " + table->name;
  if (Status alone = take_to_ourselves(session, *table, doing); !alone.ok()) return alone;
  Result<PgResult> dropped = session.run("DROP TABLE " + table->quoted, doing);
  return dropped.status();
}

// Everything runs in one transaction, so a duplicate key or a short record leaves the table as it
// was, and a table made here is dropped again. The return value counts whole records only, without
// a short last one.
Result<std::size_t> PgFileAdmin::load(const FileDescription& description, std::istream& in,
                                      const LoadProgress& progress) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  const std::string name = pg::table_name(description);
  const std::string table = pg::quoted_identifier(name);
  const std::string doing = "cannot load table " + name;
  Transaction transaction(session);
  if (Status begun = transaction.begin(); !begun.ok()) return begun;

  Result<Table> there = usable_table(session, description);
  // Only not_found leads to creating the table; a mismatched table or any other failure ends the
  // load.
  const bool created = !there.ok() && there.status().code() == Status::Code::not_found;
  if (!there.ok() && !created) return there.status();
  if (created) {
    // The table and its comment now; the indexes once the rows are in.
    for (const std::string& sql : {pg::create_table_sql(description), pg::comment_sql(description)}) {
      if (Result<PgResult> r = session.run(sql, doing); !r.ok()) return r.status();
    }
  } else {
    // Loads into one table one at a time; the programs' reads and
    // deletions go on meanwhile.
    for (const std::string& sql :
         {"LOCK TABLE " + table + " IN SHARE UPDATE EXCLUSIVE MODE",
          std::string("CREATE TEMPORARY TABLE vrx_load (n bigint GENERATED ALWAYS AS IDENTITY, "
                      "data bytea NOT NULL) ON COMMIT DROP")}) {
      if (Result<PgResult> r = session.run(sql, doing); !r.ok()) return r.status();
    }
  }

  RecordSource source(in, description.record_length, progress);
  const std::string copy = created ? "COPY " + table + " (data) FROM STDIN (FORMAT binary)"
                                   : "COPY pg_temp.vrx_load (data) FROM STDIN (FORMAT binary)";
  Status copied = session.connection().copy_in(
      copy, [&](std::string& bytes, std::string& abort) { return source.next(bytes, abort); },
      options_.wait_timeout);
  if (!copied.ok()) {
    // invalid_argument here means the source aborted over unreadable input, and its message
    // already names the record.
    if (copied.code() == Status::Code::invalid_argument) return copied;  // unreadable input
    return copied.prefixed(doing);
  }

  // The earliest record whose unique key repeats an earlier one's, in the
  // load or (into a table with records) in the table: what a load checking
  // each record as it goes would have stopped at, before a short record at
  // the end. Numbered from 1: by seq in a table made now, by the staging
  // table's own numbers otherwise.
  auto earliest_repeat = [&]() -> Result<std::pair<std::int64_t, std::size_t>> {
    // For each unique key, finds the smallest row number whose value repeats an earlier row or,
    // when staging, a row already in the table; the smallest over all keys wins. On a tie the
    // lower key stays, because the comparison is strict. For example, key 0 first repeating at 12
    // and key 2 at 5 gives {5, 2}, and {0, 0} means none.
    std::pair<std::int64_t, std::size_t> first{0, 0};
    for (std::size_t n = 0; n < description.keys.size(); ++n) {
      if (description.keys[n].duplicates) continue;
      const std::string k = pg::key_column(n);
      std::string sql;
      if (created) {
        sql = "SELECT min(seq) FROM (SELECT seq, row_number() OVER (PARTITION BY " + k +
              " ORDER BY seq) AS r FROM " + table + ") x WHERE r > 1";
      } else {
        const std::string key = substring_of(description.keys[n], "data");
        sql = "SELECT min(n) FROM (SELECT n, " + key + " AS k, row_number() OVER (PARTITION BY " +
              key + " ORDER BY n) AS r FROM pg_temp.vrx_load) x WHERE r > 1 OR EXISTS (SELECT 1 "
              "FROM " + table + " t WHERE t." + k + " = x.k)";
      }
      Result<PgResult> r = session.run(sql, doing);
      if (!r.ok()) return r.status();
      const std::int64_t at = r->is_null(0, 0) ? 0 : number(r->bytes(0, 0));
      if (at > 0 && (first.first == 0 || at < first.first)) first = {at, n};
    }
    return first;
  };

  // A table made now is checked by its unique indexes, built after the rows;
  // the look for the earliest repeat only when one fails (or when a short
  // record rejects the load anyway, to name what came first).
  if (!created || !source.short_record().empty()) {
    Result<std::pair<std::int64_t, std::size_t>> repeat = earliest_repeat();
    if (!repeat.ok()) return repeat.status();
    if (repeat->first != 0) return duplicate_at(repeat->first, repeat->second);
    if (!source.short_record().empty()) return Status::invalid_argument(source.short_record());
  }
  if (created) {
    for (const std::string& sql : pg::create_index_sql(description)) {
      // run_undoable keeps the transaction alive after a unique index fails, so earliest_repeat
      // can still run. If it finds nothing, the index error itself is returned.
      Result<PgResult> r = session.run_undoable(sql, doing);
      if (r.ok()) continue;
      if (r.status().code() != Status::Code::duplicate_key) return r.status();
      Result<std::pair<std::int64_t, std::size_t>> repeat = earliest_repeat();
      if (!repeat.ok()) return repeat.status();
      if (repeat->first == 0) return r.status();
      return duplicate_at(repeat->first, repeat->second);
    }
  } else {
    Result<PgResult> r = session.run(
        "INSERT INTO " + table + " (data) SELECT data FROM pg_temp.vrx_load ORDER BY n", doing);
    if (!r.ok()) return r.status();
  }
  if (Status committed = transaction.commit(); !committed.ok()) return committed;
  if (progress) progress(source.count());
  return source.count();
}

// order.key is checked only for a key-order dump; a write-order dump sorts by seq.
Status PgFileAdmin::dump(const FileDescription& description, DumpOrder order, std::ostream& out) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  if (!order.write_order && order.key >= description.keys.size()) {
    return Status::invalid_argument("no key " + std::to_string(order.key));
  }
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  Result<Table> table = usable_table(session, description);
  if (!table.ok()) return table.status();
  const std::string by = order.write_order ? "seq" : pg::key_order(description, order.key);
  pg::CopyRowReader reader(description.record_length);
  bool written = true;
  Status copied = session.connection().copy_out(
      "COPY (SELECT data FROM " + table->quoted + " ORDER BY " + by +
          ") TO STDOUT (FORMAT binary)",
      [&](std::string_view piece) {
        // A failed write returns false from the feed, which is how the record callback ends the
        // copy.
        return reader.feed(piece, [&](std::string_view record) {
          out.write(record.data(), static_cast<std::streamsize>(record.size()));
          written = static_cast<bool>(out);
          return written;
        });
      },
      options_.wait_timeout);
  // A failed write or a malformed row is reported ahead of the copy's own status, since either can
  // be what cut the COPY short.
  if (!written) return Status::damaged("cannot write the records");
  if (!reader.problem().empty()) {
    return Status::damaged("table " + table->name + ": rows that are not sound: " + reader.problem());
  }
  if (!copied.ok()) return copied.prefixed("cannot read table " + table->name);
  if (!reader.finished()) {
    return Status::damaged("table " + table->name + ": the rows ended early");
  }
  return Status();
}

Result<CheckReport> PgFileAdmin::check(const FileDescription& description) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  // find_table rather than usable_table: a mismatch becomes one problem among the others and the
  // check goes on.
  Result<Table> found = find_table(session, description);
  if (!found.ok()) return found.status();
  const Table& table = *found;
  CheckReport report;
  if (Status differs = mismatch(table, description); !differs.ok()) {
    report.problems.push_back(differs.message());
  }
  const std::string doing = "cannot read table " + table.name;
  // One snapshot for every look at the rows.
  Transaction transaction(session);
  if (Status begun = transaction.begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      !begun.ok()) {
    return begun;
  }

  // Lengths, and every key against its record.
  std::string columns = "seq, octet_length(data)", wrong = "octet_length(data) <> " +
                                                           std::to_string(description.record_length);
  for (std::size_t n = 0; n < description.keys.size(); ++n) {
    const std::string differs = pg::key_column(n) + " IS DISTINCT FROM " +
                                substring_of(description.keys[n], "data");
    columns += ", " + differs;
    wrong += " OR " + differs;
  }
  Result<PgResult> rows = session.run("SELECT " + columns + " FROM " + table.quoted + " WHERE " +
                                          wrong + " ORDER BY seq LIMIT " +
                                          std::to_string(kMaxRowProblems + 1),
                                      doing);
  // A failed query, for example over a missing key column, is reported as a problem and not an
  // error. The aborted snapshot transaction is rolled back on return.
  if (!rows.ok()) {
    report.problems.push_back("the table lacks the columns of an indexed file: " +
                              rows.status().message());
    return report;
  }
  // The LIMIT fetches one row past kMaxRowProblems, so a 1001st row adds "more records than these
  // have problems" instead of being listed.
  for (int r = 0; r < rows->rows() && r < kMaxRowProblems; ++r) {
    const std::string where = "record " + std::string(rows->bytes(r, 0)) + ": ";
    // A row of the wrong length gets only its length reported, with no key results.
    if (number(rows->bytes(r, 1)) != static_cast<std::int64_t>(description.record_length)) {
      report.problems.push_back(where + "length " + std::string(rows->bytes(r, 1)) +
                                " instead of " + std::to_string(description.record_length));
      continue;
    }
    for (std::size_t n = 0; n < description.keys.size(); ++n) {
      if (rows->bytes(r, static_cast<int>(n) + 2) == "t") {
        report.problems.push_back(where + "key " + std::to_string(n) + " differs from the record");
      }
    }
  }
  if (rows->rows() > kMaxRowProblems) {
    report.problems.push_back("more records than these have problems");
  }

  // Unique keys repeated (possible only without their unique index).
  for (std::size_t n = 0; n < description.keys.size(); ++n) {
    // Counts the values held by more than one row, not the rows. Two values each held three times
    // give 2.
    if (description.keys[n].duplicates) continue;
    const std::string k = pg::key_column(n);
    Result<PgResult> repeated = session.run("SELECT count(*) FROM (SELECT " + k + " FROM " +
                                                table.quoted + " GROUP BY " + k +
                                                " HAVING count(*) > 1) x",
                                            doing);
    if (!repeated.ok()) return repeated.status();
    if (const std::int64_t values = number(repeated->bytes(0, 0)); values != 0) {
      report.problems.push_back("key " + std::to_string(n) + ": " + std::to_string(values) +
                                " value(s) held by more than one record");
    }
  }

  // The indexes: each key's, unique where the key is, valid.
  Result<PgResult> indexes =
      session.run("SELECT i.indexrelid::regclass::text, i.indisunique, i.indisvalid, "
                  "array_to_string(ARRAY(SELECT a.attname FROM unnest(i.indkey) WITH ORDINALITY "
                  "AS u(attnum, o) JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
                  "a.attnum = u.attnum ORDER BY u.o), ','), am.amname = 'btree', i.indexrelid FROM pg_index i "
                  "JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_am am ON am.oid = c.relam "
                  "WHERE i.indrelid = " +
                      std::to_string(static_cast<std::uint32_t>(table.oid)) + "::oid",
                  doing);
  if (!indexes.ok()) return indexes.status();
  // The column list must match exactly and uniqueness must match both ways, so a unique index
  // cannot stand for the non-unique index of a key that allows duplicates. An invalid index, such
  // as one left by a failed concurrent build, never counts.
  auto has_index = [&](const std::string& columns_wanted, bool unique) {
    for (int r = 0; r < indexes->rows(); ++r) {
      if (indexes->bytes(r, 3) == columns_wanted && (indexes->bytes(r, 1) == "t") == unique &&
          indexes->bytes(r, 2) == "t") {
        return true;
      }
    }
    return false;
  };
  if (!has_index("seq", true)) report.problems.push_back("seq has no valid unique index");
  for (std::size_t n = 0; n < description.keys.size(); ++n) {
    const bool unique = !description.keys[n].duplicates;
    // A key that allows duplicates is expected as a non-unique index on its column followed by
    // seq.
    const std::string wanted = pg::key_column(n) + (unique ? "" : ",seq");
    if (!has_index(wanted, unique)) {
      report.problems.push_back("key " + std::to_string(n) + " has no valid " +
                                (unique ? "unique index on (" : "index on (") + wanted + ")");
    }
  }

  // The indexes' own structure, where the database has amcheck.
  Result<PgResult> amcheck =
      session.run("SELECT 1 FROM pg_extension WHERE extname = 'amcheck'", doing);
  if (!amcheck.ok()) return amcheck.status();
  if (amcheck->rows() == 0) {
    report.notes.push_back(
        "the index structure was not checked: the database has no amcheck (CREATE EXTENSION "
        "amcheck)");
  } else {
    // bt_index_check handles only btree indexes, hence column 4. Its second argument asks it to
    // check that every heap row is in the index. run_undoable keeps the snapshot transaction
    // usable after a failing index.
    for (int r = 0; r < indexes->rows(); ++r) {
      if (indexes->bytes(r, 4) != "t") continue;
      const std::string index(indexes->bytes(r, 0));
      Result<PgResult> verified = session.run_undoable(
          "SELECT bt_index_check(" + std::string(indexes->bytes(r, 5)) + "::oid::regclass, true)",
          "index " + index);
      if (verified.ok()) continue;
      // One refusal means none of the checks can run, so a single note replaces them all.
      if (verified.status().code() == Status::Code::no_permission) {
        report.notes.push_back("the index structure was not checked: no permission to run "
                               "amcheck's bt_index_check");
        break;
      }
      report.problems.push_back(verified.status().message());
    }
  }
  return report;
}

// Reads every figure in one query inside a read-only snapshot.
Result<FileFigures> PgFileAdmin::statistics(const FileDescription& description) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  Result<Table> table = usable_table(session, description);
  if (!table.ok()) return table.status();
  const std::string doing = "cannot read table " + table->name;
  const std::string oid = std::to_string(static_cast<std::uint32_t>(table->oid)) + "::oid";
  Transaction transaction(session);
  if (Status begun = transaction.begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      !begun.ok()) {
    return begun;
  }
  // The heap block of each record against that of its predecessor in key 0
  // order: a record on neither the same block nor one next to it lies
  // apart, and deleting a key's records then touches a block for it.
  Result<PgResult> figures = session.run(
      "SELECT count(*), count(*) FILTER (WHERE abs(d) > 1), pg_table_size(" + oid +
          "), pg_indexes_size(" + oid + "), pg_stat_get_dead_tuples(" + oid +
          "), coalesce(to_char(greatest(pg_stat_get_last_vacuum_time(" + oid +
          "), pg_stat_get_last_autovacuum_time(" + oid +
          ")), 'YYYY-MM-DD HH24:MI:SS'), 'never') FROM (SELECT b - lag(b) OVER (ORDER BY k0) AS d "
          "FROM (SELECT (ctid::text::point)[0]::bigint AS b, k0 FROM " +
          table->quoted + ") x) y",
      doing);
  if (!figures.ok()) return figures.status();
  FileFigures f;
  f.records = static_cast<std::uint64_t>(number(figures->bytes(0, 0)));
  f.apart_in_key_order = static_cast<std::uint64_t>(number(figures->bytes(0, 1)));
  f.storage.push_back("table " + megabytes(number(figures->bytes(0, 2))) + ", indexes " +
                      megabytes(number(figures->bytes(0, 3))));
  f.storage.push_back(std::string(figures->bytes(0, 4)) + " dead rows; last vacuum " +
                      std::string(figures->bytes(0, 5)));
  f.apart_measure = "by heap block";
  advise_on_key_order(description, f);
  return f;
}

// The report gives the record count and the total size, indexes included, before and after.
Result<RebuildReport> PgFileAdmin::rebuild(const FileDescription& description,
                                           const RebuildRequest& request) {
  if (Status ok = valid(description); !ok.ok()) return ok;
  // Any nonzero page size is refused before connecting.
  if (request.page_size != 0) {
    return Status::not_supported("a table's page size is the server's: no page size can be chosen");
  }
  Result<std::unique_ptr<PgConnection>> connection = connect();
  if (!connection.ok()) return connection.status();
  Session session(std::move(connection).value(), options_.wait_timeout);
  Result<Table> table = usable_table(session, description);
  if (!table.ok()) return table.status();
  const std::string doing = "cannot rebuild table " + table->name;
  const std::string oid = std::to_string(static_cast<std::uint32_t>(table->oid)) + "::oid";

  // The count and the rewrite come only after no other program holds the file open or a record
  // locked.
  if (Status alone = take_to_ourselves(session, *table, doing); !alone.ok()) return alone;
  RebuildReport report;
  report.in_key_order = request.in_key_order;
  Result<PgResult> before =
      session.run("SELECT count(*), pg_total_relation_size(" + oid + ") FROM " + table->quoted,
                  doing);
  if (!before.ok()) return before.status();
  report.records = static_cast<std::uint64_t>(number(before->bytes(0, 0)));
  report.old_bytes = static_cast<std::uintmax_t>(number(before->bytes(0, 1)));
  // Both write the rows anew with their seq, and the indexes packed.
  const std::string sql =
      request.in_key_order
          ? "CLUSTER " + table->quoted + " USING " +
                pg::quoted_identifier(table->name + "_" + pg::key_column(0))
          : "VACUUM (FULL, ANALYZE) " + table->quoted;
  if (Result<PgResult> r = session.run(sql, doing); !r.ok()) return r.status();
  Result<PgResult> after = session.run("SELECT pg_total_relation_size(" + oid + ")", doing);
  if (!after.ok()) return after.status();
  report.new_bytes = static_cast<std::uintmax_t>(number(after->bytes(0, 0)));
  return report;
}

}  // namespace vrx
