// The engine against an in-memory model of an indexed file, over random
// sequences of operations from one program (A) while a second program (B)
// holds record locks and a third (C) only reads. Key bytes come from a small
// alphabet with 0x00, 0x7F, 0x80 and 0xFF, so equal keys, byte order and
// duplicates all come up. Status, condition and record bytes are compared
// after every step, on each backend. A seed that once failed stays in
// kRegressionSeeds.
//
// An Unlock may still be on its way to a server when it returns (its answer
// is read with the handle's next call): until then another program may find
// the record held or free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "platform/files/engine_backends.h"

namespace vrx {
namespace {

constexpr std::size_t kLength = 8;
// key 0: bytes 0-1, unique; key 1: byte 2, duplicates; key 2: bytes 3-4, unique.
const FileDescription kModelFile =
    testing::describe("\\M\\MODELO.VRX", kLength, {{0, 2, false}, {2, 1, true}, {3, 2, false}});
const std::string kAlphabet("\x00\x41\x7F\x80\xFF", 5);

// Seeds that once found a fault; none so far.
const std::vector<std::uint32_t> kRegressionSeeds = {};

struct Record {
  std::int64_t seq;
  std::string bytes;
};

// What program A sees, and the locks of A and B.
class Model {
 public:
  struct Position {
    bool valid = false;
    std::size_t key = 0;
    std::string value;
    std::int64_t seq = 0;  // 0 right after a Start: every record of `value` follows
  };

  std::map<std::string, Record> live;     // by primary key
  std::map<std::string, Record> pending;  // deleted by A, perhaps not yet committed
  std::optional<std::int64_t> a_read_lock, b_read_lock;
  Position position;

  static std::string key_of(const std::string& bytes, std::size_t key) {
    const KeyDescription& k = kModelFile.keys[key];
    return bytes.substr(k.offset, k.length);
  }
  const Record* find(const std::string& primary) const {
    auto it = live.find(primary);
    return it == live.end() ? nullptr : &it->second;
  }
  // The first record after (value, seq) in the order of `key`, equal keys
  // in write order. std::string compares like memcmp.
  const Record* next_after(std::size_t key, const std::string& value, std::int64_t seq) const {
    const Record* best = nullptr;
    for (const auto& [primary, r] : live) {
      std::string k = key_of(r.bytes, key);
      if (std::make_pair(k, r.seq) <= std::make_pair(value, seq)) continue;
      if (best == nullptr ||
          std::make_pair(k, r.seq) < std::make_pair(key_of(best->bytes, key), best->seq)) {
        best = &r;
      }
    }
    return best;
  }
};

class ModelRun {
 public:
  ModelRun(std::uint32_t seed, testing::TestStore& files, FileDescription file)
      : random_(seed), files_(files), file_(std::move(file)) {}

  void run(int steps) {
    std::vector<std::string> records = initial_records();
    Status loaded = testing::load(files_.admin(), file_, records);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    for (std::size_t i = 0; i < records.size(); ++i) {
      model_.live[Model::key_of(records[i], 0)] = {static_cast<std::int64_t>(i + 1), records[i]};
    }
    a_ = open(OpenMode::input_output);
    b_ = open(OpenMode::input_output);
    c_ = open(OpenMode::input);
    ASSERT_TRUE(a_ && b_ && c_);
    for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      one_step(step);
      if (::testing::Test::HasFailure()) return;
    }
    ASSERT_TRUE(a_->close().ok());
    ASSERT_TRUE(b_->close().ok());
    ASSERT_TRUE(c_->close().ok());
    std::string expected;
    for (const auto& [primary, r] : model_.live) expected += r.bytes;
    EXPECT_EQ(testing::dump(files_.admin(), file_, 0), expected);
    EXPECT_THAT(testing::check_problems(files_.admin(), file_), ::testing::IsEmpty());
  }

 private:
  std::unique_ptr<IndexedFile> open(OpenMode mode) {
    OpenResult opened = files_.store().open(file_, mode);
    EXPECT_TRUE(opened.status.ok()) << opened.status.code();
    return std::move(opened.file);
  }
  char symbol() { return kAlphabet[random_() % kAlphabet.size()]; }
  std::string pair() { return {symbol(), symbol()}; }
  int below(int n) { return static_cast<int>(random_() % n); }

  std::vector<std::string> initial_records() {
    std::vector<std::string> all_pairs;
    for (char x : kAlphabet)
      for (char y : kAlphabet) all_pairs.push_back({x, y});
    std::vector<std::string> primaries = all_pairs, alternates = all_pairs;
    std::shuffle(primaries.begin(), primaries.end(), random_);
    std::shuffle(alternates.begin(), alternates.end(), random_);
    std::vector<std::string> records;
    int count = 10 + below(12);
    for (int i = 0; i < count; ++i) {
      records.push_back(primaries[i] + symbol() + alternates[i] + symbol() + symbol() + symbol());
    }
    return records;
  }

  // A record area with `primary` in key 0 and noise elsewhere.
  std::string area_for_primary(const std::string& primary) {
    std::string area;
    for (std::size_t i = 0; i < kLength; ++i) area += symbol();
    return area.replace(0, 2, primary);
  }
  // A primary key, mostly one that exists (live or pending).
  std::string some_primary() {
    std::vector<std::string> known;
    for (const auto& [k, r] : model_.live) known.push_back(k);
    for (const auto& [k, r] : model_.pending) known.push_back(k);
    if (!known.empty() && below(4) != 0) return known[below(static_cast<int>(known.size()))];
    return pair();
  }

  void expect(const FileStatus& got, const FileStatus& wanted, const char* what) {
    EXPECT_EQ(got, wanted) << what << ": got \"" << got.code() << "\" wanted \"" << wanted.code()
                           << "\"";
  }

  // Whether a record another program is releasing (its Unlock's answer not
  // yet read) answered "99" rather than "00" to `got`; fails on anything else.
  bool held_while_released(const FileStatus& got, const char* what) {
    EXPECT_TRUE(got.ok() || got.locked()) << what << ": got \"" << got.code() << "\"";
    return got.locked();
  }

  // A read by B (locking) or C (testing only) of a record as another program.
  void other_read(IndexedFile& file, bool locking) {
    std::string primary = some_primary();
    std::string area = area_for_primary(primary);
    const std::string before = area;
    if (locking) {
      model_.b_read_lock.reset();
      b_releasing_.reset();
    }
    FileStatus got = file.read(area);
    if (model_.pending.count(primary) != 0) {
      // Deleted by A: locked until A's group is committed, then gone.
      EXPECT_TRUE(got.locked() || got.not_found()) << got.code();
      if (got.not_found()) model_.pending.clear();  // the whole group is committed
      return;
    }
    const Record* r = model_.find(primary);
    if (r == nullptr) {
      expect(got, FileStatus::no_record(), "other read of a missing record");
    } else if (r->seq == model_.a_read_lock || (!locking && r->seq == model_.b_read_lock)) {
      expect(got, FileStatus::record_locked(), "other read of a held record");
    } else if ((r->seq == a_releasing_ || (!locking && r->seq == b_releasing_)) &&
               held_while_released(got, "other read of a record being released")) {
      EXPECT_EQ(area, before);
    } else {
      expect(got, FileStatus::success(), "other read");
      EXPECT_EQ(area, r->bytes);
      if (locking) model_.b_read_lock = r->seq;
    }
  }

  void one_step(int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Model& m = model_;
    const int choice = below(13);
    // A's calls that wait for the server complete its earlier unlock (B's,
    // in their steps); a Delete of the record just read, or an Unlock, need
    // not.
    if (choice <= 2 || (choice <= 5 && m.position.valid) || choice == 12) {
      a_releasing_.reset();
    }
    switch (choice) {
      case 0:
      case 1: {  // A: Read by key
        std::string primary = some_primary();
        std::string area = area_for_primary(primary);
        m.a_read_lock.reset();
        m.position.valid = false;
        FileStatus got = a_->read(area);
        const Record* r = m.find(primary);
        if (r == nullptr) {
          expect(got, FileStatus::no_record(), "read of a missing record");
        } else if (r->seq == m.b_read_lock) {
          expect(got, FileStatus::record_locked(), "read of a record B holds");
        } else if (r->seq == b_releasing_ && held_while_released(got, "read of a record B releases")) {
        } else {
          expect(got, FileStatus::success(), "read");
          EXPECT_EQ(area, r->bytes);
          m.a_read_lock = r->seq;
          m.position = {true, 0, primary, r->seq};
        }
        break;
      }
      case 2: {  // A: Start on any key
        std::size_t key = static_cast<std::size_t>(below(3));
        std::string area = area_for_primary(pair());
        m.position.valid = false;
        FileStatus got = a_->start(key, area);
        std::string value = Model::key_of(area, key);
        if (m.next_after(key, value, 0) == nullptr) {
          expect(got, FileStatus::no_record_to_start(), "start past the last record");
        } else {
          expect(got, FileStatus::success(), "start");
          m.position = {true, key, value, 0};
        }
        break;
      }
      case 3:
      case 4:
      case 5: {  // A: Read next
        std::string area = area_for_primary(pair());
        const std::string before = area;
        m.a_read_lock.reset();
        FileStatus got = a_->read_next(area);
        if (!m.position.valid) {
          expect(got, FileStatus::no_position(), "read next without a position");
          EXPECT_EQ(area, before);
          break;
        }
        const Record* r = m.next_after(m.position.key, m.position.value, m.position.seq);
        if (r == nullptr) {
          expect(got, FileStatus::at_end_of_file(), "read next after the last");
          m.position.valid = false;
          EXPECT_EQ(area, before);
        } else if (r->seq == m.b_read_lock) {
          expect(got, FileStatus::record_locked(), "read next of a record B holds");
          EXPECT_EQ(area, before);
        } else if (r->seq == b_releasing_ &&
                   held_while_released(got, "read next of a record B releases")) {
          EXPECT_EQ(area, before);
        } else {
          expect(got, FileStatus::success(), "read next");
          EXPECT_EQ(area, r->bytes);
          m.a_read_lock = r->seq;
          m.position.value = Model::key_of(r->bytes, m.position.key);
          m.position.seq = r->seq;
        }
        break;
      }
      case 6:
      case 7: {  // A: Delete
        std::string primary = some_primary();
        std::string area = area_for_primary(primary);
        FileStatus got = a_->remove(area);
        const Record* r = m.find(primary);
        if (r == nullptr) {
          expect(got, FileStatus::no_record(), "delete of a missing record");
        } else if (r->seq == m.b_read_lock) {
          expect(got, FileStatus::record_locked(), "delete of a record B holds");
        } else if (r->seq == b_releasing_ &&
                   held_while_released(got, "delete of a record B releases")) {
        } else {
          expect(got, FileStatus::success(), "delete");
          if (m.a_read_lock == r->seq) m.a_read_lock.reset();
          m.pending[primary] = *r;
          m.live.erase(primary);
        }
        break;
      }
      case 8:  // A: Unlock, or Commit
        if (below(2) == 0) {
          expect(a_->unlock(), FileStatus::success(), "unlock");
          if (m.a_read_lock) a_releasing_ = m.a_read_lock;
          m.a_read_lock.reset();
        } else {
          a_releasing_.reset();
          expect(a_->commit(), FileStatus::success(), "commit");
          m.pending.clear();
        }
        break;
      case 9:
        other_read(*b_, true);
        break;
      case 10:
        if (below(2) == 0) {
          other_read(*c_, false);
        } else {
          expect(b_->unlock(), FileStatus::success(), "unlock of B");
          if (m.b_read_lock) b_releasing_ = m.b_read_lock;
          m.b_read_lock.reset();
        }
        break;
      case 12: {  // B deletes a record and commits (after A's group is committed, which
                  // would otherwise hold B's write until A's next operation)
        expect(a_->commit(), FileStatus::success(), "commit");
        m.pending.clear();
        std::string primary = some_primary();
        std::string area = area_for_primary(primary);
        b_releasing_.reset();
        FileStatus got = b_->remove(area);
        const Record* r = m.find(primary);
        if (r == nullptr) {
          expect(got, FileStatus::no_record(), "B's delete of a missing record");
        } else if (r->seq == m.a_read_lock) {
          expect(got, FileStatus::record_locked(), "B's delete of a record A holds");
        } else {
          expect(got, FileStatus::success(), "B's delete");
          if (m.b_read_lock == r->seq) m.b_read_lock.reset();
          m.live.erase(primary);
        }
        expect(b_->commit(), FileStatus::success(), "B's commit");
        break;
      }
      case 11:  // A closes (committing) and opens again, now and then
        if (below(4) == 0) {
          expect(a_->close(), FileStatus::success(), "close");
          a_releasing_.reset();
          m.pending.clear();
          m.a_read_lock.reset();
          m.position.valid = false;
          a_ = open(OpenMode::input_output);
          ASSERT_TRUE(a_);
        }
        break;
    }
  }

  std::mt19937 random_;
  testing::TestStore& files_;
  FileDescription file_;
  Model model_;
  // The record whose Unlock A (B) sent last, until its next call.
  std::optional<std::int64_t> a_releasing_, b_releasing_;
  std::unique_ptr<IndexedFile> a_, b_, c_;
};

class IndexedFileModel : public ::testing::TestWithParam<testing::Backend> {};

TEST_P(IndexedFileModel, AgreesWithTheModelOverRandomOperations) {
  VRX_REQUIRE_BACKEND(GetParam());
  std::vector<std::uint32_t> seeds = kRegressionSeeds;
  int count = 40;
  if (const char* more = std::getenv("VRX_MODEL_SEEDS")) count = std::atoi(more);
  for (int i = 1; i <= count; ++i) seeds.push_back(static_cast<std::uint32_t>(i));
  testing::TestStore files(GetParam());
  for (std::uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each seed on a file of its own: a fresh one, numbered from 1.
    FileDescription file = kModelFile;
    file.catalogue_path = "\\M\\MODELO" + std::to_string(seed) + ".VRX";
    ModelRun(seed, files, file).run(400);
    if (::testing::Test::HasFailure()) break;  // one failing seed tells enough
  }
}

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(IndexedFileModel);

}  // namespace
}  // namespace vrx
