/*
 * Keeps the records of an indexed file as rows of one table and works on them through a pipelined
 * PgConnection. connect() finds the table and prepares every statement in one round trip. Each
 * operation runs under guarded(), which reconnects, retrying once when the handle held nothing. A
 * record's lock is an advisory lock on (the table's OID, the low 32 bits of its seq). Queued
 * releases go ahead of the next statements, and deletions wait in pending_, which every read
 * excludes, until commit() deletes them. Rows read past the position are kept in ahead_ as the
 * predicted next records.
 */
#include "platform/files/pg_indexed_file.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/files/file_description.h"
#include "platform/files/pg_status_mapping.h"
#include "platform/files/pg_table.h"
#include "platform/files/test_hooks.h"

namespace vrx::pg {
namespace {

// Attempts at an operation whose record another program changes between
// the reads that look for it; each attempt follows such a change.
constexpr int kMaxAttempts = 64;
// Rows a browse read takes in one round trip: about 256 KB of records.
constexpr std::size_t kBrowseBytes = 256 * 1024;
// With kBrowseBytes this gives browse_rows_ in the constructor.
constexpr std::size_t kMaxBrowseRows = 8192;

// Parameter types of each prepared statement, in the order $1, $2 and so on.
constexpr Oid kLockTypes[] = {kInt4Oid, kInt4Oid};
constexpr Oid kReleaseTypes[] = {kInt4Oid, kInt4ArrayOid};
constexpr Oid kClaimTypes[] = {kInt4Oid, kByteaOid, kInt8ArrayOid};
// $1 key value, $2 pending seqs, $3 limit, $4 the seq after which equal keys continue; statements
// without $4 are prepared with the first three types.
constexpr Oid kRowsTypes[] = {kByteaOid, kInt8ArrayOid, kInt8Oid, kInt8Oid};
constexpr Oid kSeqTypes[] = {kInt8Oid};
constexpr Oid kSeqArrayTypes[] = {kInt8ArrayOid};

// The low 32 bits of seq as an int4: seq 5 gives 5, and seq 3000000000 gives -1294967296, which
// pg_locks shows as 3000000000; this matches `seq::bit(32)::int4` in "claim".
std::int32_t lock_number(std::int64_t seq) { return int4_bits(static_cast<std::uint32_t>(seq)); }

// The names of the statements that read the rows of key N: from a value
// on (sN), and after a value (nN).
std::string rows_statement(bool from, std::size_t key) {
  // For example, key 1 gives "s1" and "n1"; the constructor stores them at indices 2n and 2n + 1
  // of rows_statements_.
  return (from ? "s" : "n") + std::to_string(key);
}

}  // namespace

PgIndexedFile::PgIndexedFile(std::shared_ptr<const StoreSettings> settings,
                             FileDescription description, OpenMode mode)
    : settings_(std::move(settings)), description_(std::move(description)), mode_(mode) {
  // The quoted name is put straight into the SQL text of each statement.
  table_ = quoted_identifier(table_name(description_));
  for (std::size_t n = 0; n < description_.keys.size(); ++n) {
    rows_statements_.push_back(rows_statement(true, n));
    rows_statements_.push_back(rows_statement(false, n));
  }
  // Only browse handles read in batches; a record length of 0 is skipped so the division cannot
  // fail. For example, 100-byte records give 2621 rows, 16-byte records are capped at 8192, and
  // records over 128 KB still get 2.
  if (mode_ == OpenMode::browse && description_.record_length != 0) {
    browse_rows_ = static_cast<std::int64_t>(
        std::clamp<std::size_t>(kBrowseBytes / description_.record_length, 2, kMaxBrowseRows));
  }
}

PgIndexedFile::~PgIndexedFile() {
  if (open_) close();
}

FileStatus PgIndexedFile::open() {
  // A bad description is rejected before any connection is made.
  if (!description_problem(description_).empty() || table_name(description_).empty()) {
    return FileStatus::conflicting_file();
  }
  FileStatus status = connect(FailedStep::open);
  open_ = status.ok();
  return status;
}

FileStatus PgIndexedFile::connect(FailedStep step) {
  // While opening, the failure's own status is returned; when reconnecting during an operation,
  // every failure becomes damaged().
  const auto unusable = [step](FileStatus status) {
    return step == FailedStep::open ? status : FileStatus::damaged();
  };
  Connected connected = PgConnection::connect(settings_->connection, settings_->session);
  if (!connected.status.ok()) return unusable(connected.status);
  std::unique_ptr<PgConnection> conn = std::move(connected.connection);

  // Everything in one round trip: find the table (taking the file-open lock)
  // and prepare the statements. When the table is missing, the statements
  // fail too; the table's own answer tells why.
  PgResult found;
  // The answer is read below as one row: int4 OID (column 0), then booleans for an ordinary table
  // (1), SELECT permission (3), DELETE permission (4) and read-only (5), and the comment's bytes
  // (2).
  bool sent = conn->send_query(find_table_sql(true), Params().bytes(table_), &found);
  // Updating handles take session locks, which last until released; other handles take shared
  // transaction locks, which end with each implicit transaction and conflict only with another
  // handle's exclusive lock. Either function returns false instead of waiting.
  const std::string lock = updating() ? "pg_try_advisory_lock" : "pg_try_advisory_xact_lock_shared";
  // Leaves out the records this handle has marked for deletion; the parameter's number is appended
  // at each use.
  const std::string not_pending = " AND seq <> ALL($";
  if (mode_ != OpenMode::browse) {
    // Browse handles lock nothing. "claim" returns the seq of the record with primary key $2
    // together with whether its lock was taken.
    sent = sent && conn->send_prepare("take", "SELECT " + lock + "($1, $2)", kLockTypes) &&
           conn->send_prepare("claim",
                              "SELECT seq, " + lock + "($1, seq::bit(32)::int4) FROM " + table_ +
                                  " WHERE k0 = $2" + not_pending + "3)",
                              kClaimTypes);
  }
  if (updating()) {
    sent = sent &&
           conn->send_prepare("release",
                              "SELECT pg_advisory_unlock($1, s) FROM unnest($2::int4[]) AS s",
                              kReleaseTypes) &&
           conn->send_prepare("there",
                              "SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE seq = $1)",
                              kSeqTypes) &&
           conn->send_prepare("delete", "DELETE FROM " + table_ + " WHERE seq = ANY($1)",
                              kSeqArrayTypes);
  }
  // Two reads per key: "sN" from a value on (>=), and "nN" after a value.
  for (std::size_t n = 0; n < description_.keys.size(); ++n) {
    const std::string k = key_column(n);
    const std::string order = " ORDER BY " + key_order(description_, n) + " LIMIT $3";
    const std::string select = "SELECT seq, data FROM " + table_ + " WHERE ";
    sent = sent &&
           conn->send_prepare(rows_statements_[2 * n].c_str(),
                              select + k + " >= $1" + not_pending + "2)" + order,
                              std::span(kRowsTypes, 3));
    // With duplicates, equal keys are ordered by seq, so (key, seq) > ($1, $4) continues just
    // after the last record delivered among equal keys.
    if (description_.keys[n].duplicates) {
      sent = sent && conn->send_prepare(rows_statements_[2 * n + 1].c_str(),
                                        select + "(" + k + ", seq) > ($1, $4)" + not_pending +
                                            "2)" + order,
                                        kRowsTypes);
    } else {
      sent = sent && conn->send_prepare(rows_statements_[2 * n + 1].c_str(),
                                        select + k + " > $1" + not_pending + "2)" + order,
                                        std::span(kRowsTypes, 3));
    }
  }
  sent = sent && conn->send_sync();
  // A refused send or a settle that is not Io::ok gives damaged() even while opening.
  if (!sent || conn->settle(Deadline::after(settings_->answer_timeout)) != Io::ok) {
    return FileStatus::damaged();
  }
  if (!found.succeeded()) return unusable(status_from_sqlstate(step, found.sqlstate()));
  if (found.rows() != 1) return unusable(FileStatus::missing_file());
  const std::optional<std::int32_t> oid = found.int4(0, 0);
  const std::optional<bool> ordinary = found.boolean(0, 1);
  const std::optional<bool> may_select = found.boolean(0, 3);
  const std::optional<bool> may_delete = found.boolean(0, 4);
  const std::optional<bool> read_only = found.boolean(0, 5);
  // An unreadable column means the answer is not the expected one.
  if (!oid || !ordinary || !may_select || !may_delete || !read_only) return FileStatus::damaged();
  // The table's comment must equal the one the description calls for; otherwise the table belongs
  // to another file.
  if (!*ordinary || found.is_null(0, 2) || found.bytes(0, 2) != table_comment(description_)) {
    return unusable(FileStatus::conflicting_file());
  }
  // Reading needs SELECT; updating also needs DELETE and a table that is not read-only.
  if (!*may_select || (updating() && (!*may_delete || *read_only))) {
    return unusable(FileStatus::no_permission());
  }
  // A statement that does not fit the table: a column missing or of
  // another type.
  if (const auto& failure = conn->failure()) {
    // The find succeeded, so any failure recorded is one of the prepares.
    return unusable(status_from_sqlstate(step, failure->sqlstate));
  }
  // table_key_ is the first half of every advisory lock this handle takes.
  table_key_ = *oid;
  connection_ = std::move(conn);
  return FileStatus::success();
}

// Locks and uncommitted work live on the connection, so the local record of them goes with it.
// position_ stays, so that a later read_next on a new connection reads on from it.
void PgIndexedFile::drop_connection() {
  connection_.reset();
  read_lock_.reset();
  releasing_.clear();
  pending_.clear();
  pending_set_.clear();
  ahead_.clear();
  ahead_next_ = 0;
  delivered_seq_ = 0;
}

// Check for a lost connection only when no answer is owed, as seems_lost() requires. A failed
// attempt is retried once on a new connection, unless the handle held something (locks or pending
// deletions, now lost), the wait timed out, or the connection was itself new; each of those cases
// gives damaged().
template <typename Operation>
FileStatus PgIndexedFile::guarded(Operation&& operation) {
  // Whatever the server held for this handle goes with a lost connection.
  const bool held = holds_something();
  if (connection_ && !connection_->owes_answers() && connection_->seems_lost()) {
    drop_connection();
    if (held) return FileStatus::damaged();
  }
  bool connected_now = false;
  if (!connection_) {
    if (!connect(FailedStep::operation).ok()) return FileStatus::damaged();
    connected_now = true;
  }
  Attempt attempt = operation();
  if (attempt.io == Io::ok) return attempt.status;
  const bool timed_out = attempt.io == Io::timed_out;
  drop_connection();
  if (held || timed_out || connected_now) return FileStatus::damaged();
  // It held nothing: one attempt on a new connection.
  if (!connect(FailedStep::operation).ok()) return FileStatus::damaged();
  attempt = operation();
  if (attempt.io == Io::ok) return attempt.status;
  drop_connection();
  return FileStatus::damaged();
}

bool PgIndexedFile::send(const char* statement, const Params& params, PgResult* answer) {
  return connection_->send_prepared(statement, params, answer);
}

// One statement releases everything queued; its answer is not kept, and an error in it shows only
// through failure() after the round trip it is part of.
void PgIndexedFile::send_releases() {
  if (releasing_.empty()) return;
  std::vector<std::int32_t> numbers;
  numbers.reserve(releasing_.size());
  for (std::int64_t seq : releasing_) numbers.push_back(lock_number(seq));
  send("release", Params().int4(table_key_).int4_array(numbers), nullptr);
  releasing_.clear();
}

// The Sync ends the implicit transaction, so shared transaction locks taken by these statements
// end here too.
Io PgIndexedFile::exchange() {
  if (!connection_->send_sync()) return Io::lost;
  return connection_->settle(Deadline::after(settings_->answer_timeout));
}

// Covers every statement of the round trip, a queued release included.
std::optional<FileStatus> PgIndexedFile::statement_failure() const {
  if (const auto& failure = connection_->failure()) {
    return status_from_sqlstate(FailedStep::operation, failure->sqlstate);
  }
  return std::nullopt;
}

// The try-lock's result is the last column of both "take" and "claim". Returns true only when an
// updating handle gained a lock it did not hold before, which it must release later.
bool PgIndexedFile::took_lock(const PgResult& result, std::int64_t seq) {
  const std::optional<bool> taken = result.boolean(0, result.columns() - 1);
  if (!taken || !*taken || !updating()) return false;
  // Session locks stack: a second take of a lock this handle holds already
  // is undone by one release, which leaves the first.
  if (read_lock_ == seq || is_pending(seq)) {
    releasing_.push_back(seq);
    return false;
  }
  return true;
}

// $4 is added only for the "after" statement of a key with duplicates, matching its prepared
// types; index 2 * key + 0 picks "sN" at the start, and + 1 picks "nN".
bool PgIndexedFile::send_rows(const Position& from, std::int64_t limit, PgResult* answer) {
  Params params;
  params.bytes(from.value).int8_array(pending_).int8(limit);
  if (!from.at_start && description_.keys[from.key].duplicates) params.int8(from.seq);
  return send(rows_statements_[2 * from.key + (from.at_start ? 0 : 1)].c_str(), params, answer);
}

// Checks each row before any is kept: seq in 1..kMaxSeq, a non-null record of the right length,
// not pending, and in strict index order.
FileStatus PgIndexedFile::take_rows(const PgResult& result, const Position& from,
                                    std::vector<Row>& rows) const {
  rows.clear();
  if (!result.succeeded() || result.columns() != 2) return FileStatus::damaged();
  const KeyDescription& key = description_.keys[from.key];
  std::string last_key = from.value;
  std::int64_t last_seq = from.at_start ? 0 : from.seq;
  for (int r = 0; r < result.rows(); ++r) {
    const std::optional<std::int64_t> seq = result.int8(r, 0);
    const std::string_view data = result.bytes(r, 1);
    if (!seq || *seq <= 0 || *seq > kMaxSeq || result.is_null(r, 1) ||
        data.size() != description_.record_length || is_pending(*seq)) {
      return FileStatus::damaged();
    }
    // Each row after the one before it (the first after the position): a
    // damaged index could break that, and reading on from such a row would
    // skip records or go round in circles.
    const std::string_view k = key_in(data, key);
    const std::string_view before = last_key;
    // At the start, the first row's key only needs to be at least the start value, e.g. start "B"
    // accepts "B" or later; every other row must follow (key, seq) after the one before it.
    const bool after = from.at_start && r == 0 ? k >= before
                                               : std::tie(k, *seq) > std::tie(before, last_seq);
    if (!after) return FileStatus::damaged();
    rows.push_back({*seq, std::string(data)});
    last_key.assign(k);
    last_seq = *seq;
  }
  return FileStatus::success();
}

// The caller has already checked that the area is record_length bytes. The position moves to just
// after this record. For an updating handle the record's lock becomes read_lock_, and its primary
// key and seq are remembered so that remove() of the same record can skip a lookup.
void PgIndexedFile::deliver(const Row& row, RecordArea area) {
  std::memcpy(area.data(), row.data.data(), row.data.size());
  position_.value.assign(key_in(row.data, description_.keys[position_.key]));
  position_.seq = row.seq;
  position_.at_start = false;
  if (updating()) {
    read_lock_ = row.seq;
    delivered_primary_.assign(key_in(row.data, description_.keys[0]));
    delivered_seq_ = row.seq;
  }
}

// The record's lock now belongs to the pending deletion and is released by commit or rollback, not
// as a read lock. Clearing delivered_seq_ makes a second remove() of the same key look it up
// afresh.
void PgIndexedFile::add_pending(std::int64_t seq) {
  pending_.push_back(seq);
  pending_set_.insert(seq);
  if (read_lock_ == seq) read_lock_.reset();  // its lock now guards the deletion
  if (delivered_seq_ == seq) delivered_seq_ = 0;
}

// --- Read by key ---

FileStatus PgIndexedFile::read(RecordArea area) {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  // The record's bytes are copied as they are, so a wrong size is refused before any round trip.
  if (area.size() != description_.record_length) return FileStatus::damaged();
  return guarded([&] { return read_once(area); });
}

PgIndexedFile::Attempt PgIndexedFile::read_once(RecordArea area) {
  // The previous read's lock goes with this round trip, queued ahead of the claim.
  if (read_lock_) releasing_.push_back(*std::exchange(read_lock_, std::nullopt));
  position_.valid = false;
  ahead_.clear();
  ahead_next_ = 0;
  const std::string primary(key_in({area.data(), area.size()}, description_.keys[0]));
  std::vector<Row> fresh;
  // Two rows: the record itself and the one after it, kept in ahead_ as the prediction for
  // read_next().
  const Attempt claimed = claim_record(primary, 2, fresh);
  if (claimed.io != Io::ok || !claimed.status.ok()) return claimed;
  position_ = {true, 0, primary, 0, false};
  // Reached only when the claim succeeded, so fresh holds at least the claimed record.
  deliver(fresh[0], area);
  ahead_.assign(std::make_move_iterator(fresh.begin() + 1), std::make_move_iterator(fresh.end()));
  return claimed;
}

// One round trip per attempt: the lock on the record found by its key, then a fresh read of that
// key. The record is the one locked only when the two seqs agree; otherwise it was replaced in
// between, and the claim is tried again, up to kMaxAttempts times.
PgIndexedFile::Attempt PgIndexedFile::claim_record(const std::string& primary, std::int64_t rows_wanted,
                                                   std::vector<Row>& fresh) {
  const Position at{true, 0, primary, 0, true};
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // The record's lock first, then the record read afresh: the second read
    // sees any deletion committed before the lock was taken.
    PgResult claimed, rows;
    send_releases();
    // A browse handle sends no claim, so claimed stays empty and claimed_seq is 0.
    bool sent = mode_ == OpenMode::browse ||
                send("claim",
                     Params().int4(table_key_).bytes(primary).int8_array(pending_),
                     &claimed);
    sent = sent && send_rows(at, rows_wanted, &rows);
    if (!sent) return {Io::lost, {}};
    if (Io io = exchange(); io != Io::ok) return {io, {}};
    // 0 when the key found no record (sequence numbers start at 1).
    const std::int64_t claimed_seq = claimed.rows() == 1 ? claimed.int8(0, 0).value_or(0) : 0;
    // For a read-only handle this is the shared lock: true when no updating handle holds the
    // record.
    const bool free = claimed_seq != 0 && claimed.boolean(0, 1).value_or(false);
    const bool locked = claimed_seq != 0 && took_lock(claimed, claimed_seq);
    const auto let_go = [&] {
      if (locked) releasing_.push_back(claimed_seq);
    };
    if (auto failed = statement_failure()) {
      let_go();
      return {Io::ok, *failed};
    }
    if (FileStatus taken = take_rows(rows, at, fresh); !taken.ok()) {
      let_go();
      return {Io::ok, taken};
    }
    if (fresh.empty() || key_in(fresh[0].data, description_.keys[0]) != std::string_view(primary)) {
      let_go();
      return {Io::ok, FileStatus::no_record()};
    }
    // On record_locked, no lock was gained (took_lock returns false when the lock was not taken),
    // so nothing needs releasing.
    if (mode_ == OpenMode::browse || claimed_seq == fresh[0].seq) {
      return {Io::ok, mode_ == OpenMode::browse || free ? FileStatus::success()
                                                        : FileStatus::record_locked()};
    }
    // Deleted and written anew between the two reads: look again.
    let_go();
  }
  // Every attempt saw the record replaced; this is reported as locked.
  return {Io::ok, FileStatus::record_locked()};
}

// --- Start ---

FileStatus PgIndexedFile::start(std::size_t key, ConstRecordArea area) {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  if (area.size() != description_.record_length) return FileStatus::damaged();
  // The old position goes before the key is checked, so a failed start leaves no position.
  position_.valid = false;
  ahead_.clear();
  ahead_next_ = 0;
  if (key >= description_.keys.size()) return FileStatus::no_record_to_start();
  return guarded([&] { return start_once(key, area); });
}

PgIndexedFile::Attempt PgIndexedFile::start_once(std::size_t key, ConstRecordArea area) {
  const Position at{true, key, std::string(key_in({area.data(), area.size()}, description_.keys[key])),
                    0, true};
  PgResult rows;
  send_releases();
  // No lock is taken at start; the rows only serve as the prediction for the first read_next().
  if (!send_rows(at, mode_ == OpenMode::browse ? browse_rows_ : 2, &rows)) return {Io::lost, {}};
  if (Io io = exchange(); io != Io::ok) return {io, {}};
  if (auto failed = statement_failure()) return {Io::ok, *failed};
  std::vector<Row> fresh;
  if (FileStatus taken = take_rows(rows, at, fresh); !taken.ok()) return {Io::ok, taken};
  if (fresh.empty()) return {Io::ok, FileStatus::no_record_to_start()};
  // The position is at the start value, so the first read_next() reads with ">=" and may return a
  // record equal to that value.
  position_ = at;
  ahead_ = std::move(fresh);
  ahead_next_ = 0;
  return {Io::ok, FileStatus::success()};
}

// --- Read next ---

FileStatus PgIndexedFile::read_next(RecordArea area) {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  if (area.size() != description_.record_length) return FileStatus::damaged();
  if (!position_.valid) {
    // The previous read's lock goes all the same, without a wait.
    if (read_lock_) {
      unlock();
    }
    return FileStatus::no_position();
  }
  if (mode_ == OpenMode::browse) return guarded([&] { return browse_next_once(area); });
  return guarded([&] { return read_next_once(area); });
}

// Serves from ahead_ and refills it with browse_rows_ rows after position_ once it is used up. No
// locks are taken, and deliver() moves position_, so each batch starts after the last record
// delivered.
PgIndexedFile::Attempt PgIndexedFile::browse_next_once(RecordArea area) {
  if (ahead_next_ >= ahead_.size()) {
    PgResult rows;
    send_releases();
    if (!send_rows(position_, browse_rows_, &rows)) return {Io::lost, {}};
    if (Io io = exchange(); io != Io::ok) return {io, {}};
    if (auto failed = statement_failure()) return {Io::ok, *failed};
    if (FileStatus taken = take_rows(rows, position_, ahead_); !taken.ok()) {
      return {Io::ok, taken};
    }
    ahead_next_ = 0;
    if (ahead_.empty()) {
      position_.valid = false;
      return {Io::ok, FileStatus::at_end_of_file()};
    }
  }
  deliver(ahead_[ahead_next_++], area);
  return {Io::ok, FileStatus::success()};
}

// Each attempt, in one round trip, takes the lock of the predicted next record and re-reads the
// two rows after the position, and delivers only when the fresh first row is still that record.
// With no prediction (e.g. after a reconnect), the first attempt only reads, and its first row
// becomes the prediction for the second. For example, with ahead_[0].seq 12, lock 12 is tried; if
// the fresh rows start with 12 and the lock was free, 12 is delivered.
PgIndexedFile::Attempt PgIndexedFile::read_next_once(RecordArea area) {
  if (read_lock_) releasing_.push_back(*std::exchange(read_lock_, std::nullopt));
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const bool predicted = ahead_next_ < ahead_.size();
    const std::int64_t seq = predicted ? ahead_[ahead_next_].seq : 0;
    PgResult took, rows;
    send_releases();
    bool sent = !predicted || send("take", Params().int4(table_key_).int4(lock_number(seq)), &took);
    sent = sent && send_rows(position_, 2, &rows);
    if (!sent) return {Io::lost, {}};
    if (Io io = exchange(); io != Io::ok) return {io, {}};
    const bool locked = predicted && took_lock(took, seq);
    const bool free = predicted && took.boolean(0, 0).value_or(false);
    const auto let_go = [&] {
      if (locked) releasing_.push_back(seq);
    };
    if (auto failed = statement_failure()) {
      let_go();
      return {Io::ok, *failed};
    }
    std::vector<Row> fresh;
    if (FileStatus taken = take_rows(rows, position_, fresh); !taken.ok()) {
      let_go();
      return {Io::ok, taken};
    }
    if (fresh.empty()) {
      let_go();
      position_.valid = false;
      ahead_.clear();
      ahead_next_ = 0;
      return {Io::ok, FileStatus::at_end_of_file()};
    }
    if (predicted && fresh[0].seq == seq) {
      if (!free) {
        // Held by another program and still next: the position stays, and
        // the next call tries the same record.
        ahead_ = std::move(fresh);
        // The unlocked record stays the prediction; nothing was gained, so there is nothing to
        // release.
        ahead_next_ = 0;
        return {Io::ok, FileStatus::record_locked()};
      }
      deliver(fresh[0], area);
      ahead_.assign(std::make_move_iterator(fresh.begin() + 1), std::make_move_iterator(fresh.end()));
      ahead_next_ = 0;
      return {Io::ok, FileStatus::success()};
    }
    // Another record comes next now (one deleted, or added just ahead):
    // that one is the prediction, and the read is made again.
    let_go();
    ahead_ = std::move(fresh);
    ahead_next_ = 0;
  }
  // The next record kept changing in every attempt; this is reported as locked.
  return {Io::ok, FileStatus::record_locked()};
}

// --- Unlock ---

FileStatus PgIndexedFile::unlock() {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  // Releasing a lock already queued for release would undo a second take of it, but read_lock_ and
  // releasing_ never hold the same lock, because it moves from one to the other.
  if (read_lock_) releasing_.push_back(*std::exchange(read_lock_, std::nullopt));
  if (releasing_.empty()) return FileStatus::success();
  if (!connection_) {
    // The server released the locks when the connection ended.
    releasing_.clear();  // nothing is held on a connection that is gone
    return FileStatus::success();
  }
  // Sent at once; its answer is read with the next call, so that the
  // unlock costs no wait. A broken connection shows then.
  send_releases();
  // The Sync ends the release's implicit transaction, so the answer owed is read by the next
  // settle().
  if (connection_->send_sync()) connection_->push();
  return FileStatus::success();
}

// --- Delete ---

FileStatus PgIndexedFile::remove(ConstRecordArea area) {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_ || !updating()) return FileStatus::not_open_for_update();
  if (area.size() != description_.record_length) return FileStatus::damaged();
  return guarded([&] { return remove_once(area); });
}

PgIndexedFile::Attempt PgIndexedFile::remove_once(ConstRecordArea area) {
  const std::string primary(key_in({area.data(), area.size()}, description_.keys[0]));
  // The shortcut applies only when the area's primary key is that of the record last delivered.
  std::int64_t seq = delivered_seq_ != 0 && primary == delivered_primary_ ? delivered_seq_ : 0;
  if (seq != 0 && is_pending(seq)) return {Io::ok, FileStatus::no_record()};
  // This is only the case while read_lock_ still holds the record delivered.
  if (seq != 0 && read_lock_ == seq) {
    // Locked since it was delivered, when it was there: nobody else can
    // have deleted it. No round trip.
    add_pending(seq);
    return {Io::ok, FileStatus::success()};
  }
  if (seq != 0) {
    // The record just read, unlocked since: its lock again, and is it still there?
    PgResult took, there;
    send_releases();
    if (!send("take", Params().int4(table_key_).int4(lock_number(seq)), &took) ||
        !send("there", Params().int8(seq), &there)) {
      return {Io::lost, {}};
    }
    if (Io io = exchange(); io != Io::ok) return {io, {}};
    const bool locked = took_lock(took, seq);
    if (auto failed = statement_failure()) {
      if (locked) releasing_.push_back(seq);
      return {Io::ok, *failed};
    }
    const std::optional<bool> exists = there.boolean(0, 0);
    if (!exists) {
      if (locked) releasing_.push_back(seq);
      return {Io::ok, FileStatus::damaged()};
    }
    if (*exists) {
      // The record exists but another program holds its lock; nothing was gained, so nothing is
      // released.
      if (!took.boolean(0, 0).value_or(false)) return {Io::ok, FileStatus::record_locked()};
      add_pending(seq);
      return {Io::ok, FileStatus::success()};
    }
    // The record is gone, so the lock just taken is let go and the record is looked up again by
    // its key.
    if (locked) releasing_.push_back(seq);
    // Gone before we locked it; perhaps written anew under its key.
  }
  std::vector<Row> fresh;
  const Attempt claimed = claim_record(primary, 1, fresh);
  // The claim's lock now guards the deletion; the position is not moved.
  if (claimed.io == Io::ok && claimed.status.ok()) add_pending(fresh[0].seq);
  return claimed;
}

// --- Commit, rollback, close ---

FileStatus PgIndexedFile::commit() {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  // Nothing pending, queued or owed: no round trip.
  if (pending_.empty() && releasing_.empty() && (!connection_ || !connection_->owes_answers())) {
    return FileStatus::success();
  }
  return guarded([&] { return commit_once(); });
}

// The Sync after the delete commits it in its own implicit transaction; only then does the release
// run, so a program waiting for one of these locks gets it after the record is gone. Queued
// releases go ahead of the delete, in its transaction.
PgIndexedFile::Attempt PgIndexedFile::commit_once() {
  send_releases();
  if (pending_.empty()) {
    // Only answers owed (an unlock's): collect them.
    if (Io io = exchange(); io != Io::ok) return {io, {}};
    if (auto failed = statement_failure()) return {Io::ok, *failed};
    return {Io::ok, FileStatus::success()};
  }
  std::vector<std::int32_t> numbers;
  numbers.reserve(pending_.size());
  for (std::int64_t seq : pending_) numbers.push_back(lock_number(seq));
  PgResult deleted;
  // The release's answer is not kept; a failure of it is still reported by statement_failure()
  // below.
  if (!send("delete", Params().int8_array(pending_), &deleted) || !connection_->send_sync() ||
      !send("release", Params().int4(table_key_).int4_array(numbers), nullptr)) {
    return {Io::lost, {}};
  }
  if (Io io = exchange(); io != Io::ok) return {io, {}};
  // Committed or not, the deletions are no longer pending: on a failure the
  // records stay, and they are free again.
  pending_.clear();
  // The delete ran in its own transaction, so the delete succeeded whatever became of the release
  // that followed it.
  pending_set_.clear();
  if (!deleted.succeeded()) {
    return {Io::ok, status_from_sqlstate(FailedStep::operation, deleted.sqlstate())};
  }
  count_commit();
  if (auto failed = statement_failure()) return {Io::ok, *failed};
  return {Io::ok, FileStatus::success()};
}

FileStatus PgIndexedFile::rollback() {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open();
  if (pending_.empty()) return FileStatus::success();
  if (!connection_) {
    pending_.clear();
    pending_set_.clear();
    return FileStatus::success();
  }
  // Records are deleted only at commit, so a rollback just releases the locks of the pending
  // records.
  releasing_.insert(releasing_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  pending_set_.clear();
  send_releases();
  // A lost connection released them too.
  if (exchange() != Io::ok) drop_connection();
  // Success in both cases: either the locks were released or the connection that held them was
  // dropped.
  return FileStatus::success();
}

FileStatus PgIndexedFile::close() {
  [[maybe_unused]] test_hooks::OperationCount counted;
  if (!open_) return FileStatus::not_open_to_close();
  FileStatus status;
  if (connection_) {
    // Commits, then releases every lock this connection holds, the
    // file-open lock too, before it goes: another program finds them free
    // as soon as close() returns.
    const bool had_pending = !pending_.empty();
    // Without pending deletions, a failed round trip still leaves the status a success.
    PgResult deleted;
    send_releases();
    bool sent = true;
    if (had_pending) {
      sent = send("delete", Params().int8_array(pending_), &deleted) && connection_->send_sync();
    }
    // Sent after the Sync, so the unlock runs only after the delete has committed; it releases
    // every session advisory lock held by the connection.
    sent = sent && connection_->send_query("SELECT 1 FROM pg_advisory_unlock_all()", Params(),
                                           nullptr);
    const Io io = sent ? exchange() : Io::lost;
    if (io != Io::ok) {
      if (had_pending) status = FileStatus::damaged();
    } else if (had_pending && !deleted.succeeded()) {
      status = status_from_sqlstate(FailedStep::operation, deleted.sqlstate());
    } else if (had_pending) {
      count_commit();
    }
  }
  // Closing an open file succeeds unless a pending deletion failed or was lost.
  drop_connection();
  // Unlike drop_connection(), close() also clears the position.
  position_ = Position{};
  open_ = false;
  return status;
}

}  // namespace vrx::pg
