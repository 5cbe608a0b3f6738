// The IndexedFile handle of the PostgreSQL backend: one connection in
// pipeline mode, its prepared statements, and the record locks it holds on
// the server. Used from one thread; internal to platform/files
// (PgFileStore::open makes them).
//
// Round trips, the measure of its cost:
//  - Start: one, reading the first two rows at or after the key.
//  - Read next (input, input-output): one. The rows read last predict the
//    next record; one pipeline releases the previous read's lock, tries the
//    predicted record's lock (input: tests it, holding nothing after) and
//    reads the next two rows after the position afresh. The record is
//    delivered only when its lock was taken and the fresh first row is that
//    record, still there; otherwise the prediction is corrected and the read
//    made again. A record another program deleted and committed is never
//    delivered, one it added just ahead is, and "99" leaves the position.
//  - Read next in browse mode: rows are read ahead, about 256 KB a round
//    trip, and delivered from there (see indexed_file.h).
//  - Read: one (the lock, then the record afresh, in one pipeline).
//  - Unlock: none; sent at once, its answer read with the next call.
//  - Delete: none for the record just read and still locked; one otherwise
//    ([try its lock; is it still there]). Pending until commit(), with its
//    lock held, as in the SQLite engine.
//  - Commit: one: [DELETE the pending records; Sync; release their locks;
//    Sync]. The locks go only once the deletion is committed; a DELETE that
//    fails leaves the records there and free.
//
// A lost connection: the operation that finds it gives "30" when the handle
// held a record lock or pending deletions (which then never happened: the
// server released the locks with the connection); a handle that holds
// nothing makes one attempt to connect again and carries on. A wait that
// times out drops the connection and gives "30".
#ifndef PLATFORM_FILES_PG_INDEXED_FILE_H_
#define PLATFORM_FILES_PG_INDEXED_FILE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files/indexed_file.h"
#include "platform/files/pg_connection.h"
#include "platform/files/pg_store.h"
#include "platform/files/status_mapping.h"

namespace vrx::pg {

// What every handle of a store shares.
struct StoreSettings {
  ConnectionSettings connection;
  SessionOptions session;
  std::chrono::milliseconds answer_timeout{18000};
};

class PgIndexedFile : public IndexedFile {
 public:
  PgIndexedFile(std::shared_ptr<const StoreSettings> settings, FileDescription description,
                OpenMode mode);
  ~PgIndexedFile() override;

  // Connects and prepares: the open's status (see PgFileStore::open).
  FileStatus open();

  FileStatus read(RecordArea area) override;
  FileStatus start(std::size_t key, ConstRecordArea area) override;
  FileStatus read_next(RecordArea area) override;
  FileStatus unlock() override;
  FileStatus remove(ConstRecordArea area) override;
  FileStatus commit() override;
  FileStatus rollback() override;
  FileStatus close() override;

 private:
  struct Row {
    std::int64_t seq = 0;
    std::string data;
  };
  // Where Read next goes on: after (value, seq) in the order of `key`, or,
  // right after a Start, at the first record whose key is not less than value.
  struct Position {
    bool valid = false;
    std::size_t key = 0;
    std::string value;
    std::int64_t seq = 0;
    bool at_start = false;
  };
  // The outcome of one attempt at an operation: its status, unless the
  // connection failed under it.
  struct Attempt {
    Io io = Io::ok;
    FileStatus status;
  };

  bool updating() const { return mode_ == OpenMode::input_output; }
  bool holds_something() const { return read_lock_.has_value() || !pending_.empty(); }
  bool is_pending(std::int64_t seq) const { return pending_set_.count(seq) != 0; }

  // Runs an operation on a live connection, connecting again once where the
  // rules allow (see the header comment).
  template <typename Operation>
  FileStatus guarded(Operation&& operation);
  // Connects, finds the table, prepares the statements and takes the
  // file-open lock. `step`: open, or operation when connecting again.
  FileStatus connect(FailedStep step);
  // Forgets the connection and everything the server held for it.
  void drop_connection();

  // Queues the release of the locks in releasing_.
  void send_releases();
  // Queues a statement; false when libpq refuses (the connection broke).
  bool send(const char* statement, const Params& params, PgResult* answer);
  Io exchange();
  // The status of the first statement that failed in the last exchange.
  std::optional<FileStatus> statement_failure() const;

  // The rows of a read in key order, checked: each of the record length,
  // each after the one before it and the first after `from`. "30" otherwise.
  FileStatus take_rows(const PgResult& result, const Position& from, std::vector<Row>& rows) const;
  // Whether a try of `seq`'s lock (the last column of `result`) made a new
  // hold, which the caller then keeps or lets go. A lock this handle held
  // already was stacked by the server: one release, queued here, undoes that.
  bool took_lock(const PgResult& result, std::int64_t seq);
  // Sends the rows statement for the position.
  bool send_rows(const Position& from, std::int64_t limit, PgResult* answer);
  // Delivers `row` into the area and moves the position to it.
  void deliver(const Row& row, RecordArea area);
  void add_pending(std::int64_t seq);

  // Finds the record whose primary key is `primary` and tries its lock
  // (input: tests it; browse: neither), in one round trip: the lock first,
  // then `rows_wanted` rows from the key on read afresh, which see any
  // deletion committed before the lock was taken. "00" with the record
  // first in `fresh` (in input-output mode locked now, or still, by this
  // handle), "23", "99", or a failure.
  Attempt claim_record(const std::string& primary, std::int64_t rows_wanted,
                       std::vector<Row>& fresh);
  Attempt read_once(RecordArea area);
  Attempt start_once(std::size_t key, ConstRecordArea area);
  Attempt read_next_once(RecordArea area);
  Attempt browse_next_once(RecordArea area);
  Attempt remove_once(ConstRecordArea area);
  Attempt commit_once();

  std::shared_ptr<const StoreSettings> settings_;
  FileDescription description_;
  OpenMode mode_;
  std::string table_;  // quoted
  // For key N, the names of its rows statements: from a value [2N], after one [2N + 1].
  std::vector<std::string> rows_statements_;
  std::int64_t browse_rows_ = 2;

  std::unique_ptr<PgConnection> connection_;  // none after a loss, until connected again
  bool open_ = false;
  std::int32_t table_key_ = 0;  // the lock's first integer: the table's OID

  Position position_;
  // Rows after the position, as last read: a prediction of what comes next
  // (input, input-output: checked before it is delivered; browse: delivered).
  std::vector<Row> ahead_;
  std::size_t ahead_next_ = 0;
  // The record this handle holds locked from its last read (input-output).
  std::optional<std::int64_t> read_lock_;
  // Locks taken but not wanted (a prediction that failed, a released read):
  // released by the next request sent.
  std::vector<std::int64_t> releasing_;
  // The record last delivered (input-output), so that deleting it needs no
  // look-up; seq 0 when none.
  std::string delivered_primary_;
  std::int64_t delivered_seq_ = 0;
  // Deletions not yet committed; their records stay locked until then.
  std::vector<std::int64_t> pending_;
  std::unordered_set<std::int64_t> pending_set_;
};

}  // namespace vrx::pg

#endif  // PLATFORM_FILES_PG_INDEXED_FILE_H_
