// Sequences of engine operations decoded from a fuzzer's input and run
// against an in-memory model of an indexed file, on any backend of the
// engine. The input chooses the file's shape (record length, primary key, up
// to three alternate keys with or without duplicates), its first records,
// and then the operations of program A (any open mode, browse reads passing
// every lock: Read, Start on any key, Read next, Unlock, Delete, Commit,
// Close and open again, calls on a closed handle, record areas of a wrong
// length), of program B (reads that lock, Unlock, Delete and Commit) and of
// program C (reads in input mode, which only test locks). Every status,
// condition and record area is compared with the model after each step, and
// at the end the file's records and its check. Any difference is a finding.
//
// Only the public interface of the engine is used (indexed_file.h), through
// an EngineBackend. Where the backends may differ, the model allows what
// indexed_file.h allows:
//  - A's deletions not yet known to be committed may show to the others as
//    locked ("99") or as gone ("23"): an engine may commit a group on its
//    own after a short delay, so both are right until A commits;
//  - an Unlock may still be on its way to the server when it returns (its
//    answer is read with the handle's next call that waits for one): until
//    then another program may find the record held or free;
//  - a browse read may deliver from rows it read ahead, so a record another
//    program deleted since then may still be delivered.
#ifndef FUZZ_ENGINE_OPS_H_
#define FUZZ_ENGINE_OPS_H_

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/files/file_admin.h"
#include "platform/files/indexed_file.h"

namespace vrx::fuzz {

// What a run needs of a backend: the file made afresh with its first
// records, its handles, and at the end its records and its check.
class EngineBackend {
 public:
  virtual ~EngineBackend() = default;

  // The file made anew, holding `records` written in that order; whatever
  // was there before is gone. A failure is a finding.
  virtual void make_file(const FileDescription& d, const std::vector<std::string>& records) = 0;
  virtual OpenResult open(const FileDescription& d, OpenMode mode) = 0;
  // Every record, concatenated in the order of key 0. A failure is a finding.
  virtual std::string dump(const FileDescription& d) = 0;
  // What the backend's check finds wrong with the file; a check that
  // cannot be made is a problem too.
  virtual std::vector<std::string> problems(const FileDescription& d) = 0;

  // The backend's Unlock completes with the handle's next call that waits
  // for an answer (see above).
  virtual bool unlock_completes_later() const = 0;
  // The backend's browse reads deliver from rows read ahead (see above).
  virtual bool browse_reads_ahead() const = 0;
};

// A backend's records, concatenated in the order of key 0, through its
// administration; a failure is a finding.
inline std::string dump_by_key(FileAdmin& admin, const FileDescription& d) {
  std::ostringstream dumped;
  const Status r = admin.dump(d, DumpOrder::by_key(0), dumped);
  check(r.ok(), "dump: " + r.message());
  return dumped.str();
}

// What the administration's check finds wrong with the file, or why it
// could not check it.
inline std::vector<std::string> check_problems(FileAdmin& admin, const FileDescription& d) {
  Result<CheckReport> report = admin.check(d);
  if (!report.ok()) return {"cannot check: " + report.status().message()};
  return report->problems;
}

namespace engine_ops {

// Key bytes come from a small alphabet, so that equal keys, duplicates and
// the byte order around 0x00, 0x7F/0x80 and 0xFF all come up.
inline constexpr unsigned char kAlphabet[] = {0x00, 0x20, 0x41, 0x7F, 0x80, 0xFF};
inline constexpr int kMaxSteps = 300;

inline std::string status_text(const FileStatus& s) {
  std::string text(s.code());
  if (s.at_end()) text += " at end";
  if (s.invalid_key()) text += " invalid key";
  return text;
}

struct Record {
  std::int64_t seq;
  std::string bytes;
};

class Model {
 public:
  explicit Model(FileDescription description) : d(std::move(description)) {}

  FileDescription d;
  std::map<std::string, Record> live;     // by primary key, as A sees the file
  std::map<std::string, Record> pending;  // deleted by A, perhaps not yet committed
  std::optional<std::int64_t> a_lock, b_lock;
  // The record whose Unlock A (B) sent last, until its next call that waits
  // for an answer (backends whose Unlock completes later).
  std::optional<std::int64_t> a_releasing, b_releasing;
  // Records B deleted since A's last Start or Read, which a browse read
  // ahead may still deliver (backends that read ahead).
  std::vector<Record> ghosts;
  struct Position {
    bool valid = false;
    std::size_t key = 0;
    std::string value;
    std::int64_t seq = 0;  // 0 right after a Start: every record of `value` follows
  } position;

  std::string key_of(const std::string& bytes, std::size_t key) const {
    return bytes.substr(d.keys[key].offset, d.keys[key].length);
  }
  const Record* find(const std::string& primary) const {
    auto it = live.find(primary);
    return it == live.end() ? nullptr : &it->second;
  }
  // The first record after (value, seq) in the order of `key`; equal keys in
  // write order. std::string compares bytes as unsigned, like the engine.
  const Record* next_after(std::size_t key, const std::string& value, std::int64_t seq) const {
    const Record* best = nullptr;
    std::pair<std::string, std::int64_t> best_at;
    for (const auto& [primary, r] : live) {
      std::pair<std::string, std::int64_t> at{key_of(r.bytes, key), r.seq};
      if (at <= std::make_pair(value, seq)) continue;
      if (best == nullptr || at < best_at) {
        best = &r;
        best_at = std::move(at);
      }
    }
    return best;
  }
  // A record B deleted that a browse read ahead may deliver next: after the
  // position and before `next` (the next live record, or none).
  const Record* ghost_before(const std::string& delivered, const Record* next) const {
    const Position& p = position;
    for (const Record& g : ghosts) {
      if (g.bytes != delivered) continue;
      const std::pair<std::string, std::int64_t> at{key_of(g.bytes, p.key), g.seq};
      if (at <= std::make_pair(p.value, p.seq)) continue;
      if (next != nullptr && at >= std::make_pair(key_of(next->bytes, p.key), next->seq)) continue;
      return &g;
    }
    return nullptr;
  }
};

class Run {
 public:
  Run(const std::uint8_t* data, std::size_t size, EngineBackend& backend)
      : in_(data, size), backend_(backend), model_(describe()) {}

  void go() {
    std::vector<std::string> records = initial_records();
    backend_.make_file(model_.d, records);
    for (std::size_t i = 0; i < records.size(); ++i) {
      model_.live[model_.key_of(records[i], 0)] = {static_cast<std::int64_t>(i + 1), records[i]};
    }

    a_mode_ = any_mode();
    a_ = open(a_mode_);
    b_ = open(OpenMode::input_output);
    c_ = open(OpenMode::input);
    for (step_ = 0; step_ < kMaxSteps && in_.remaining_bytes() > 0; ++step_) one_step();

    if (a_open_) expect(a_->close(), FileStatus::success(), "close of A");
    expect(b_->close(), FileStatus::success(), "close of B");
    expect(c_->close(), FileStatus::success(), "close of C");
    std::string expected;
    for (const auto& [primary, r] : model_.live) expected += r.bytes;
    const std::string dumped = backend_.dump(model_.d);
    check(dumped == expected, "records at the end: " + hex(dumped) + " instead of " + hex(expected));
    const std::vector<std::string> found = backend_.problems(model_.d);
    check(found.empty(), "check: " + (found.empty() ? std::string() : found[0]));
  }

 private:
  FileDescription describe() {
    FileDescription d;
    d.name = "FUZZ";
    d.catalogue_path = "\\F\\FUZZ.VRX";
    d.record_length = in_.ConsumeIntegralInRange<std::size_t>(2, 12);
    auto add_key = [&](std::size_t max_length, bool duplicates) {
      std::size_t offset = in_.ConsumeIntegralInRange<std::size_t>(0, d.record_length - 1);
      std::size_t length = in_.ConsumeIntegralInRange<std::size_t>(
          1, std::min(max_length, d.record_length - offset));
      d.keys.push_back({offset, length, duplicates});
    };
    add_key(4, false);
    std::size_t alternates = in_.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t n = 0; n < alternates; ++n) add_key(3, in_.ConsumeBool());
    return d;
  }

  OpenMode any_mode() {
    return in_.PickValueInArray({OpenMode::input, OpenMode::input_output, OpenMode::browse});
  }
  char symbol() { return static_cast<char>(in_.PickValueInArray(kAlphabet)); }
  std::string symbols(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += symbol();
    return s;
  }

  // Up to 24 records; one whose primary or unique alternate key is taken
  // already is left out.
  std::vector<std::string> initial_records() {
    std::vector<std::string> records;
    std::vector<std::set<std::string>> taken(model_.d.keys.size());
    std::size_t count = in_.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < count; ++i) {
      std::string r = symbols(model_.d.record_length);
      bool clash = false;
      for (std::size_t k = 0; k < model_.d.keys.size(); ++k) {
        if (!model_.d.keys[k].duplicates && taken[k].count(model_.key_of(r, k)) != 0) clash = true;
      }
      if (clash) continue;
      for (std::size_t k = 0; k < model_.d.keys.size(); ++k) taken[k].insert(model_.key_of(r, k));
      records.push_back(r);
    }
    return records;
  }

  std::unique_ptr<IndexedFile> open(OpenMode mode) {
    OpenResult opened = backend_.open(model_.d, mode);
    check(opened.status.ok() && opened.file != nullptr,
          "open: status " + status_text(opened.status));
    return std::move(opened.file);
  }

  // A record area with `primary` in key 0 and noise elsewhere.
  std::string area_for(const std::string& primary) {
    std::string area = symbols(model_.d.record_length);
    return area.replace(model_.d.keys[0].offset, model_.d.keys[0].length, primary);
  }
  // A primary key, mostly one that exists (live or deleted by A).
  std::string some_primary() {
    std::vector<std::string> known;
    for (const auto& [k, r] : model_.live) known.push_back(k);
    for (const auto& [k, r] : model_.pending) known.push_back(k);
    std::uint8_t pick = in_.ConsumeIntegral<std::uint8_t>();
    if (!known.empty() && pick < 200) return known[pick % known.size()];
    return symbols(model_.d.keys[0].length);
  }

  void expect(const FileStatus& got, const FileStatus& wanted, const std::string& what) {
    if (!(got == wanted)) {
      finding("step " + std::to_string(step_) + ": " + what + ": got \"" + status_text(got) +
              "\", wanted \"" + status_text(wanted) + "\"");
    }
  }
  void expect_bytes(const std::string& got, const std::string& wanted, const std::string& what) {
    if (got != wanted) {
      finding("step " + std::to_string(step_) + ": " + what + ": area " + hex(got) + ", wanted " +
              hex(wanted));
    }
  }
  // Whether a record another program is releasing answered "99" rather
  // than "00" to `got`; anything else is a finding.
  bool held_while_released(const FileStatus& got, const std::string& what) {
    if (!got.ok() && !got.locked()) {
      finding("step " + std::to_string(step_) + ": " + what + ": got \"" + status_text(got) +
              "\", wanted \"00\" or \"99\"");
    }
    return got.locked();
  }
  bool being_released(const std::optional<std::int64_t>& releasing, const Record* r) const {
    return releasing.has_value() && r != nullptr && *releasing == r->seq;
  }
  // A's lock goes without a wait for the server: it may still be held for a while.
  void a_lets_go() {
    if (backend_.unlock_completes_later() && model_.a_lock) model_.a_releasing = model_.a_lock;
    model_.a_lock.reset();
  }

  // A read by B (locking) or C (testing only), as another program.
  void other_read(IndexedFile& file, bool locking) {
    Model& m = model_;
    std::string primary = some_primary();
    std::string area = area_for(primary);
    const std::string before = area;
    if (locking) {
      m.b_lock.reset();
      m.b_releasing.reset();
    }
    FileStatus got = file.read(area);
    if (m.pending.count(primary) != 0) {
      // Deleted by A: held until A's group is committed, then gone.
      if (!got.locked() && !got.not_found()) {
        finding("step " + std::to_string(step_) + ": other read of a record A deleted: \"" +
                status_text(got) + "\"");
      }
      expect_bytes(area, before, "other read of a record A deleted");
      if (got.not_found()) m.pending.clear();  // the whole group is committed
      return;
    }
    const Record* r = m.find(primary);
    if (r == nullptr) {
      expect(got, FileStatus::no_record(), "other read of a missing record");
      expect_bytes(area, before, "other read of a missing record");
    } else if (r->seq == m.a_lock || (!locking && r->seq == m.b_lock)) {
      expect(got, FileStatus::record_locked(), "other read of a held record");
      expect_bytes(area, before, "other read of a held record");
    } else if ((being_released(m.a_releasing, r) || (!locking && being_released(m.b_releasing, r))) &&
               held_while_released(got, "other read of a record being released")) {
      expect_bytes(area, before, "other read of a record being released");
    } else {
      expect(got, FileStatus::success(), "other read");
      expect_bytes(area, r->bytes, "other read");
      if (locking) m.b_lock = r->seq;
    }
  }

  // What A's calls answer while A is closed.
  void on_closed_a(std::uint8_t op) {
    std::string area = area_for(some_primary());
    switch (op % 7) {
      case 0:
        expect(a_->read(area), FileStatus::not_open(), "read on a closed file");
        break;
      case 1:
        expect(a_->start(0, area), FileStatus::not_open(), "start on a closed file");
        break;
      case 2:
        expect(a_->read_next(area), FileStatus::not_open(), "read next on a closed file");
        break;
      case 3:
        expect(a_->unlock(), FileStatus::not_open(), "unlock on a closed file");
        break;
      case 4:
        expect(a_->remove(area), FileStatus::not_open_for_update(), "delete on a closed file");
        break;
      case 5:
        expect(a_->close(), FileStatus::not_open_to_close(), "close of a closed file");
        break;
      default:  // open again, in any mode
        a_mode_ = any_mode();
        a_ = open(a_mode_);
        a_open_ = true;
        break;
    }
  }

  // A call of A with a record area of the wrong length: refused, nothing moves.
  void wrong_length() {
    std::size_t length = in_.ConsumeIntegralInRange<std::size_t>(0, 2 * model_.d.record_length);
    if (length == model_.d.record_length) ++length;
    std::string area = symbols(length);
    const std::string before = area;
    FileStatus got;
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        got = a_->read(area);
        break;
      case 1:
        got = a_->start(0, area);
        break;
      case 2:
        got = a_->read_next(area);
        break;
      default:
        got = a_->remove(area);
        break;
    }
    if (got.ok() || got.locked()) {
      finding("step " + std::to_string(step_) + ": a record area of " + std::to_string(length) +
              " bytes was taken: \"" + status_text(got) + "\"");
    }
    expect_bytes(area, before, "a record area of the wrong length");
  }

  // A's Read next; in browse mode on a backend that reads ahead, a record B
  // deleted since may come first.
  void read_next() {
    Model& m = model_;
    std::string area = area_for(symbols(m.d.keys[0].length));
    const std::string before = area;
    const bool updating = a_mode_ == OpenMode::input_output;
    const bool tests_locks = a_mode_ != OpenMode::browse;
    if (!m.position.valid) {
      a_lets_go();
      expect(a_->read_next(area), FileStatus::no_position(), "read next without a position");
      expect_bytes(area, before, "read next without a position");
      return;
    }
    m.a_lock.reset();
    m.a_releasing.reset();
    FileStatus got = a_->read_next(area);
    const Record* r = m.next_after(m.position.key, m.position.value, m.position.seq);
    if (a_mode_ == OpenMode::browse && backend_.browse_reads_ahead() && got.ok()) {
      if (const Record* ghost = m.ghost_before(area, r)) r = ghost;
    }
    if (r == nullptr) {
      expect(got, FileStatus::at_end_of_file(), "read next after the last");
      expect_bytes(area, before, "read next after the last");
      m.position.valid = false;
    } else if (tests_locks && r->seq == m.b_lock) {
      expect(got, FileStatus::record_locked(), "read next of a record B holds");
      expect_bytes(area, before, "read next of a record B holds");
    } else if (tests_locks && being_released(m.b_releasing, r) &&
               held_while_released(got, "read next of a record B releases")) {
      expect_bytes(area, before, "read next of a record B releases");
    } else {
      expect(got, FileStatus::success(), "read next");
      expect_bytes(area, r->bytes, "read next");
      if (updating) m.a_lock = r->seq;
      m.position.value = m.key_of(r->bytes, m.position.key);
      m.position.seq = r->seq;
    }
  }

  void one_step() {
    Model& m = model_;
    const std::uint8_t op = in_.ConsumeIntegral<std::uint8_t>();
    if (!a_open_) {
      on_closed_a(op);
      return;
    }
    const bool updating = a_mode_ == OpenMode::input_output;
    // A browse read neither tests nor takes a lock: what B holds is delivered.
    const bool tests_locks = a_mode_ != OpenMode::browse;
    switch (op % 16) {
      case 0:
      case 1: {  // A: Read by key
        std::string primary = some_primary();
        std::string area = area_for(primary);
        const std::string before = area;
        m.a_lock.reset();
        m.a_releasing.reset();
        m.position.valid = false;
        m.ghosts.clear();
        FileStatus got = a_->read(area);
        const Record* r = m.find(primary);
        if (r == nullptr) {
          expect(got, FileStatus::no_record(), "read of a missing record");
          expect_bytes(area, before, "read of a missing record");
        } else if (tests_locks && r->seq == m.b_lock) {
          expect(got, FileStatus::record_locked(), "read of a record B holds");
          expect_bytes(area, before, "read of a record B holds");
        } else if (tests_locks && being_released(m.b_releasing, r) &&
                   held_while_released(got, "read of a record B releases")) {
          expect_bytes(area, before, "read of a record B releases");
        } else {
          expect(got, FileStatus::success(), "read");
          expect_bytes(area, r->bytes, "read");
          if (updating) m.a_lock = r->seq;
          m.position = {true, 0, primary, r->seq};
        }
        break;
      }
      case 2:
      case 3: {  // A: Start on any key (one past the last, too)
        std::size_t key = in_.ConsumeIntegralInRange<std::size_t>(0, m.d.keys.size());
        std::string area = area_for(some_primary());
        m.position.valid = false;
        m.ghosts.clear();
        FileStatus got = a_->start(key, area);
        if (key >= m.d.keys.size()) {
          if (got.ok()) finding("step " + std::to_string(step_) + ": start on no such key");
          break;
        }
        m.a_releasing.reset();
        std::string value = m.key_of(area, key);
        if (m.next_after(key, value, 0) == nullptr) {
          expect(got, FileStatus::no_record_to_start(), "start past the last record");
        } else {
          expect(got, FileStatus::success(), "start");
          m.position = {true, key, value, 0};
        }
        break;
      }
      case 4:
      case 5:
      case 6:
        read_next();
        break;
      case 7:
      case 8: {  // A: Delete
        std::string primary = some_primary();
        std::string area = area_for(primary);
        FileStatus got = a_->remove(area);
        const Record* r = m.find(primary);
        if (!updating) {
          expect(got, FileStatus::not_open_for_update(), "delete in input or browse mode");
        } else if (r == nullptr) {
          expect(got, FileStatus::no_record(), "delete of a missing record");
        } else if (r->seq == m.b_lock) {
          expect(got, FileStatus::record_locked(), "delete of a record B holds");
        } else if (being_released(m.b_releasing, r) && held_while_released(got, "delete of a record B releases")) {
        } else {
          expect(got, FileStatus::success(), "delete");
          if (m.a_lock == r->seq) m.a_lock.reset();
          m.pending[primary] = *r;
          m.live.erase(primary);
        }
        break;
      }
      case 9:  // A: Unlock or Commit
        if (in_.ConsumeBool()) {
          expect(a_->unlock(), FileStatus::success(), "unlock");
          a_lets_go();
        } else {
          m.a_releasing.reset();
          expect(a_->commit(), FileStatus::success(), "commit");
          m.pending.clear();
        }
        break;
      case 10:  // A: Close (committing)
        expect(a_->close(), FileStatus::success(), "close");
        a_open_ = false;
        m.pending.clear();
        m.a_lock.reset();
        m.a_releasing.reset();
        m.position.valid = false;
        break;
      case 11:
        wrong_length();
        break;
      case 12:
        other_read(*b_, true);
        break;
      case 13:
        other_read(*c_, false);
        break;
      case 14:
        expect(b_->unlock(), FileStatus::success(), "unlock of B");
        if (backend_.unlock_completes_later() && m.b_lock) m.b_releasing = m.b_lock;
        m.b_lock.reset();
        break;
      default: {  // B deletes a record and commits, after A's group is committed
        m.a_releasing.reset();
        expect(a_->commit(), FileStatus::success(), "commit");
        m.pending.clear();
        std::string primary = some_primary();
        std::string area = area_for(primary);
        m.b_releasing.reset();
        FileStatus got = b_->remove(area);
        const Record* r = m.find(primary);
        if (r == nullptr) {
          expect(got, FileStatus::no_record(), "B's delete of a missing record");
        } else if (r->seq == m.a_lock) {
          expect(got, FileStatus::record_locked(), "B's delete of a record A holds");
        } else {
          expect(got, FileStatus::success(), "B's delete");
          if (m.b_lock == r->seq) m.b_lock.reset();
          m.ghosts.push_back(*r);
          m.live.erase(primary);
        }
        expect(b_->commit(), FileStatus::success(), "B's commit");
        break;
      }
    }
  }

  FuzzedDataProvider in_;
  EngineBackend& backend_;
  Model model_;
  int step_ = 0;
  OpenMode a_mode_ = OpenMode::input_output;
  bool a_open_ = true;
  std::unique_ptr<IndexedFile> a_, b_, c_;
};

}  // namespace engine_ops
}  // namespace vrx::fuzz

#endif  // FUZZ_ENGINE_OPS_H_
