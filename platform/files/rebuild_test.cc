// Page size at creation, and rebuilding a file into a new one: what must come
// through unchanged, when a rebuild is refused, and what a failure leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/engine_test_support.h"
#include "platform/files/record_locks.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace vrx {
namespace {

using testing::make_record;

// Shaped like the movement history: a primary key and one key with
// duplicates.
FileDescription history_file() {
  return testing::describe("\\Dados\\HIST.VRX", 64, {{0, 8, false}, {8, 6, true}});
}

struct Row {
  std::int64_t seq;
  std::string data;
  friend bool operator==(const Row&, const Row&) = default;
};

// What a second connection sees in the file, read-only.
class Peek {
 public:
  explicit Peek(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Peek() { sqlite3_close_v2(db_); }
  std::int64_t number(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    std::int64_t value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return value;
  }
  std::string text(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    std::string value;
    if (sqlite3_step(s) == SQLITE_ROW) {
      value.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    return value;
  }
  std::vector<Row> rows() {
    std::vector<Row> all;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT seq, data FROM records ORDER BY seq", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      all.push_back({sqlite3_column_int64(s, 0),
                     std::string(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(s, 1)))});
    }
    sqlite3_finalize(s);
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Everything a rebuild must keep, as seen from outside.
struct Contents {
  std::vector<Row> rows;
  std::int64_t seq_counter, application_id, user_version;
  std::string description;
  std::vector<std::string> dumps;  // in the order of every key
  friend bool operator==(const Contents&, const Contents&) = default;
};

// The administrative operations of the drive that a file of history_file()'s
// shape at `path` lies under.
SqliteFileAdmin admin_of(const std::filesystem::path& path) {
  return SqliteFileAdmin(path.parent_path().parent_path());
}

// The rebuild of the file at `path`, `before_replace` called once its new
// file is complete and synced.
Result<RebuildReport> rebuild_file(const std::filesystem::path& path, const FileDescription& d,
                                   const RebuildRequest& request,
                                   std::function<void()> before_replace = {}) {
  SqliteFileAdmin admin = admin_of(path);
  admin.before_replacing(std::move(before_replace));
  return admin.rebuild(d, request);
}

Contents contents_of(const std::filesystem::path& path, const FileDescription& d) {
  Contents c;
  {
    Peek peek(path);
    c.rows = peek.rows();
    c.seq_counter = peek.number("SELECT seq FROM sqlite_sequence WHERE name = 'records'");
    c.application_id = peek.number("PRAGMA application_id");
    c.user_version = peek.number("PRAGMA user_version");
    c.description = peek.text("SELECT value FROM vrx_meta WHERE name = 'description'");
  }
  for (std::size_t key = 0; key < d.keys.size(); ++key) {
    SqliteFileAdmin admin = admin_of(path);
    c.dumps.push_back(testing::dump(admin, d, key));
  }
  return c;
}

std::int64_t page_size_of(const std::filesystem::path& path) {
  return Peek(path).number("PRAGMA page_size");
}

bool sound(const std::filesystem::path& path, const FileDescription& d) {
  SqliteFileAdmin admin = admin_of(path);
  return testing::check_problems(admin, d).empty();
}

// Rebuilds in a child process whose files may not grow beyond half the
// file's present size (the disk fills up while the new file is written; the
// limit stays in the child). True when the rebuild failed on that, as it must.
bool fails_on_a_full_disk(const std::filesystem::path& path, const FileDescription& d,
                          const RebuildRequest& request) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::filesystem::file_size(path) / 2;
    struct rlimit r = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    const Result<RebuildReport> result = rebuild_file(path, d, request);
    ::_exit(result.ok()                                                                ? 1
            : result.status().message().find("cannot write the new file") != std::string::npos ? 0
                                                                                             : 2);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Rebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written out of key order, many equal alternate keys, bytes of every
    // value; then the last-written and some middle records deleted and
    // committed, so that the sequence numbers have gaps and the counter is
    // above the highest one left.
    for (int i = 0; i < 3000; ++i) {
      char code[16], group[16];
      std::snprintf(code, sizeof code, "%08d", (i * 7919) % 100000);
      std::snprintf(group, sizeof group, "G%05d", i % 13);
      std::string record = make_record(64, {{0, code}, {8, group}});
      for (std::size_t b = 14; b < 64; ++b) record[b] = static_cast<char>((i + b) & 0xFF);
      records_.push_back(record);
    }
    ASSERT_TRUE(testing::load(admin_, d_, records_).ok());
    OpenResult opened = store_.open(d_, OpenMode::input_output);
    ASSERT_TRUE(opened.status.ok());
    for (std::size_t i : {records_.size() - 1, records_.size() - 2, std::size_t{10}, std::size_t{11}}) {
      ASSERT_TRUE(opened.file->remove(records_[i]).ok());
    }
    ASSERT_TRUE(opened.file->commit().ok());
    ASSERT_TRUE(opened.file->close().ok());
  }

  Result<RebuildReport> rebuild(std::size_t page_size) {
    RebuildRequest request;
    request.page_size = page_size;
    return admin_.rebuild(d_, request);
  }

  // The file is as it was: same contents, same page size, in WAL mode,
  // sound, opens, and nothing of a rebuild lies beside it.
  void expect_untouched(const Contents& before, std::int64_t page_size) {
    EXPECT_EQ(contents_of(path_, d_), before);
    EXPECT_EQ(page_size_of(path_), page_size);
    EXPECT_EQ(Peek(path_).text("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(sound(path_, d_));
    EXPECT_TRUE(store_.open(d_, OpenMode::input_output).status.ok());
    EXPECT_EQ(testing::names_in(path_.parent_path()).count("HIST.VRX.rebuild"), 0u);
  }

  testing::ScratchFolder drive_;
  FileDescription d_ = history_file();
  std::filesystem::path path_ = map_catalogue_path(d_.catalogue_path, drive_.path());
  SqliteFileStore store_{drive_.path()};
  SqliteFileAdmin admin_{drive_.path()};
  std::vector<std::string> records_;
};

TEST(PageSize, ChosenAtCreationAndValidated) {
  struct Case {
    std::size_t asked;
    std::int64_t made;  // 0: refused
  };
  for (const Case c : {Case{0, 4096}, Case{512, 512}, Case{1024, 1024}, Case{65536, 65536},
                       Case{256, 0}, Case{1000, 0}, Case{3072, 0}, Case{131072, 0}}) {
    SCOPED_TRACE(c.asked);
    testing::ScratchFolder drive;
    FileDescription d = history_file();
    const FileDescription same_file_default_size = d;
    d.page_size = c.asked;
    const std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive.path());
    SqliteFileAdmin admin(drive.path());
    const Status created = admin.create(d);
    if (c.made == 0) {
      EXPECT_EQ(created.code(), Status::Code::invalid_argument);
      EXPECT_NE(created.message().find("page size " + std::to_string(c.asked) + " is not"),
                std::string::npos)
          << created.message();
      EXPECT_TRUE(testing::names_in(path.parent_path()).empty());
      continue;
    }
    ASSERT_TRUE(created.ok()) << created.message();
    EXPECT_EQ(page_size_of(path), c.made);
    EXPECT_EQ(Peek(path).text("PRAGMA journal_mode"), "wal");
    // The page size is not part of what the file is: a description without
    // it (or with another) opens the file.
    ASSERT_TRUE(testing::load(admin, same_file_default_size,
                              {make_record(64, {{0, "00000001"}, {8, "G00001"}})})
                    .ok());
    EXPECT_TRUE(SqliteFileStore(drive.path()).open(same_file_default_size, OpenMode::input).status.ok());
    EXPECT_TRUE(sound(path, same_file_default_size));
  }
}

TEST_F(Rebuild, KeepsEveryRecordItsSequenceNumberAndTheCounterAtEveryPageSize) {
  const Contents before = contents_of(path_, d_);
  ASSERT_EQ(before.rows.size(), records_.size() - 4);
  ASSERT_GT(before.seq_counter, before.rows.back().seq);
  struct stat lock_before = {};
  ASSERT_EQ(::stat(RecordLockFile::path_for(path_).c_str(), &lock_before), 0);

  struct Case {
    std::size_t asked;
    std::int64_t expected;
  };
  // 0 keeps the present size: the 512 of the step before.
  for (const Case c : {Case{1024, 1024}, Case{65536, 65536}, Case{512, 512}, Case{0, 512},
                       Case{4096, 4096}}) {
    SCOPED_TRACE(c.asked);
    const std::int64_t old_page_size = page_size_of(path_);
    const Result<RebuildReport> rebuilt = rebuild(c.asked);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().message();
    // Nothing beside it but the lock file: no new file, no log or index of
    // the old one.
    EXPECT_EQ(testing::names_in(path_.parent_path()),
              (std::set<std::string>{"HIST.VRX", "HIST.VRX.lck"}));
    EXPECT_EQ(contents_of(path_, d_), before);
    EXPECT_EQ(page_size_of(path_), c.expected);
    EXPECT_EQ(Peek(path_).text("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(sound(path_, d_));
    EXPECT_EQ(rebuilt->records, before.rows.size());
    EXPECT_EQ(rebuilt->detail, "page size " + std::to_string(old_page_size) + " -> " +
                                   std::to_string(c.expected));
    EXPECT_EQ(rebuilt->new_bytes, std::filesystem::file_size(path_));
    EXPECT_FALSE(rebuilt->renumbered);
  }
  // The lock file is the same file (programs' record locks stay meaningful).
  struct stat lock_after = {};
  ASSERT_EQ(::stat(RecordLockFile::path_for(path_).c_str(), &lock_after), 0);
  EXPECT_EQ(lock_after.st_ino, lock_before.st_ino);

  // Numbers are never reused: a record written now comes after the counter.
  ASSERT_TRUE(testing::load(admin_, d_, {make_record(64, {{0, "99999999"}, {8, "G00000"}})}).ok());
  EXPECT_EQ(Peek(path_).rows().back().seq, before.seq_counter + 1);
  // And the file works as before: a deletion through a handle, then Read
  // next along the duplicates in write order.
  OpenResult opened = store_.open(d_, OpenMode::input_output);
  ASSERT_TRUE(opened.status.ok());
  ASSERT_TRUE(opened.file->remove(records_[0]).ok());
  ASSERT_TRUE(opened.file->commit().ok());
  std::string area = make_record(64, {{8, "G00000"}});
  ASSERT_TRUE(opened.file->start(1, area).ok());
  ASSERT_TRUE(opened.file->read_next(area).ok());
  EXPECT_EQ(area, records_[13]);  // records 0 (deleted), 13, 26, ... share G00000
  EXPECT_TRUE(opened.file->close().ok());
}

// A program killed after its commit leaves the commit in the log only (no
// checkpoint yet); the rebuild must take the file as the log makes it.
TEST_F(Rebuild, TakesInTheCommitsStillOnlyInTheLog) {
  pid_t child = ::fork();
  if (child == 0) {
    OpenResult opened = store_.open(d_, OpenMode::input_output);
    if (!opened.status.ok() || !opened.file->remove(records_[20]).ok() ||
        !opened.file->commit().ok()) {
      ::_exit(1);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(std::filesystem::file_size(path_.string() + "-wal"), 0u);
  const Contents before = contents_of(path_, d_);
  ASSERT_EQ(before.rows.size(), records_.size() - 5);

  ASSERT_TRUE(rebuild(1024).ok());
  EXPECT_EQ(contents_of(path_, d_), before);
  EXPECT_TRUE(sound(path_, d_));
}

TEST_F(Rebuild, KeepsTheOwnerAndPermissionsOtherProgramsNeed) {
  ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
  ASSERT_TRUE(rebuild(1024).ok());
  struct stat st = {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Another program, in a child process, until the parent closes the pipe.
class OtherProgram {
 public:
  template <typename Work>
  explicit OtherProgram(Work work) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const char answer = work() ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
      char c;
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char answer = 0;
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') ADD_FAILURE() << "other program failed";
    ::close(ready[0]);
  }
  ~OtherProgram() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::close(hold_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

TEST_F(Rebuild, RefusedWhileAnotherProgramHasTheFileOpenOrHoldsARecordLock) {
  const Contents before = contents_of(path_, d_);
  const std::string bytes = testing::file_bytes(path_);
  const FileDescription d = d_;
  const std::filesystem::path drive = drive_.path();
  const std::string record = records_[5];
  struct Case {
    const char* what;
    std::function<bool()> other;  // runs in the other program, true when in place
    const char* message;
  };
  // A handle kept open in the other process (so it lives on after work()).
  static std::unique_ptr<IndexedFile> kept;
  static RecordLockFile kept_locks;
  const std::vector<Case> cases = {
      {"open for input, nothing locked",
       [&] {
         kept = SqliteFileStore(drive).open(d, OpenMode::input).file;
         return kept != nullptr;
       },
       "in use by another program"},
      {"open for input-output, a record read and so locked",
       [&] {
         kept = SqliteFileStore(drive).open(d, OpenMode::input_output).file;
         std::string area = record;
         return kept != nullptr && kept->read(area).ok();
       },
       "in use by another program"},
      {"a record lock without the file open",
       [&] {
         return kept_locks.open_for_locking(path_, false) == 0 &&
                kept_locks.lock(1000) == LockResult::ok;
       },
       "a record is locked by another program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtherProgram other(c.other);
    const Result<RebuildReport> refused = rebuild(1024);
    EXPECT_EQ(refused.status().code(), Status::Code::in_use);
    EXPECT_NE(refused.status().message().find(c.message), std::string::npos)
        << refused.status().message();
    EXPECT_EQ(testing::file_bytes(path_), bytes);
    expect_untouched(before, 4096);
    other.end();
  }
  // The same in this process: a second handle is a second program.
  {
    OpenResult held = store_.open(d_, OpenMode::input);
    ASSERT_TRUE(held.status.ok());
    EXPECT_FALSE(rebuild(1024).ok());
    std::string area = records_[5];
    EXPECT_TRUE(held.file->read(area).ok());  // the holder goes on undisturbed
  }
  EXPECT_TRUE(rebuild(1024).ok());
}

TEST_F(Rebuild, WhileItRunsNoRecordLockIsTakenAndAnOpenWaitsForTheNewFile) {
  const FileDescription d = d_;
  std::future<FileStatus> late_open;
  std::atomic<bool> record_lock_refused{false};
  RebuildRequest request;
  request.page_size = 1024;
  admin_.before_replacing([&] {
    RecordLockFile locks;
    record_lock_refused =
        locks.open_for_locking(path_, false) == 0 && locks.lock(5) == LockResult::held_by_other;
    // A program that opens the file now waits for SQLite's lock on the old
    // file, past the replacement; then it must be on the new file. It
    // deletes a record there; the test finds it gone from the file at the
    // path.
    late_open = std::async(std::launch::async, [this, d] {
      OpenResult opened = store_.open(d, OpenMode::input_output);
      if (!opened.status.ok()) return opened.status;
      std::string area = records_[7];
      FileStatus removed = opened.file->remove(area);
      if (removed.ok()) removed = opened.file->commit();
      opened.file->close();
      return removed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  const Result<RebuildReport> rebuilt = admin_.rebuild(d_, request);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().message();
  EXPECT_TRUE(record_lock_refused);
  EXPECT_EQ(late_open.get(), FileStatus::success());
  std::string area = records_[7];
  OpenResult check = store_.open(d_, OpenMode::input);
  ASSERT_TRUE(check.status.ok());
  EXPECT_EQ(check.file->read(area), FileStatus::no_record());
  area = records_[8];
  EXPECT_EQ(check.file->read(area), FileStatus::success());
  check.file->close();
  EXPECT_TRUE(sound(path_, d_));
  EXPECT_EQ(page_size_of(path_), 1024);
}

TEST_F(Rebuild, AFailureAnywhereLeavesTheFileAsItWasAndNoNewFile) {
  const Contents before = contents_of(path_, d_);
  const std::string bytes = testing::file_bytes(path_);

  // The disk fills up while the new file is written.
  RebuildRequest smaller_pages;
  smaller_pages.page_size = 1024;
  EXPECT_TRUE(fails_on_a_full_disk(path_, d_, smaller_pages));
  EXPECT_EQ(testing::file_bytes(path_), bytes);
  expect_untouched(before, 4096);

  // Killed at the last moment before the replacement: the new file is left
  // behind, the old one is whole, and the next rebuild clears the remains.
  int status = 0;
  pid_t child = ::fork();
  if (child == 0) {
    rebuild_file(path_, d_, smaller_pages, [] { ::kill(::getpid(), SIGKILL); });
    ::_exit(1);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(testing::file_bytes(path_), bytes);
  EXPECT_EQ(contents_of(path_, d_), before);
  EXPECT_TRUE(sound(path_, d_));

  // The new file cannot be put in place (the old file's shared-memory name
  // is taken by a folder that cannot be removed): the old file, which had
  // already left WAL mode, is put back in it.
  const std::filesystem::path shm = path_.string() + "-shm";
  const Result<RebuildReport> failed = rebuild_file(path_, d_, smaller_pages, [&] {
    std::filesystem::remove(shm);
    std::filesystem::create_directories(shm / "in-the-way");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.status().message().find("nothing was changed"), std::string::npos)
      << failed.status().message();
  std::filesystem::remove_all(shm);
  expect_untouched(before, 4096);
  EXPECT_TRUE(rebuild(1024).ok());
  EXPECT_EQ(contents_of(path_, d_), before);
}

// A history written day by day: each day's records for every product in
// turn. In key order a product's records come together; equal days keep
// their order, which is the product order in both.
TEST(RebuildInKeyOrder, NumbersTheRecordsAnewInKeyOrderAndKeepsTheRest) {
  testing::ScratchFolder drive;
  const FileDescription d = history_file();
  const std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive.path());
  std::vector<std::string> written;
  for (int day = 0; day < 20; ++day) {
    for (int product = 0; product < 50; ++product) {
      char key[16], day_key[16];
      std::snprintf(key, sizeof key, "%04d%04d", product, day);
      std::snprintf(day_key, sizeof day_key, "D%05d", day);
      written.push_back(make_record(64, {{0, key}, {8, day_key}, {20, "dados"}}));
    }
  }
  SqliteFileAdmin admin(drive.path());
  ASSERT_TRUE(testing::load(admin, d, written).ok());
  {
    // The last records deleted: the counter is above every number left.
    SqliteFileStore store(drive.path());
    OpenResult opened = store.open(d, OpenMode::input_output);
    ASSERT_TRUE(opened.status.ok());
    for (std::size_t i : {written.size() - 1, std::size_t{3}}) {
      ASSERT_TRUE(opened.file->remove(written[i]).ok());
    }
    ASSERT_TRUE(opened.file->commit().ok());
    ASSERT_TRUE(opened.file->close().ok());
  }
  const Contents before = contents_of(path, d);
  ASSERT_NE(before.rows.front().data.substr(0, 8), "00000001");  // not in key order yet
  RebuildRequest in_key_order;
  in_key_order.in_key_order = true;

  // The disk fills up while the records are written into the new file: the
  // old file stays as it was, and nothing of the new one is left.
  const std::string bytes = testing::file_bytes(path);
  EXPECT_TRUE(fails_on_a_full_disk(path, d, in_key_order));
  EXPECT_EQ(testing::file_bytes(path), bytes);
  EXPECT_EQ(testing::names_in(path.parent_path()).count("HIST.VRX.rebuild"), 0u);

  const Result<RebuildReport> rebuilt = admin.rebuild(d, in_key_order);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().message();
  EXPECT_TRUE(rebuilt->renumbered);
  EXPECT_TRUE(rebuilt->in_key_order);
  EXPECT_EQ(testing::names_in(path.parent_path()),
            (std::set<std::string>{"HIST.VRX", "HIST.VRX.lck"}));
  const Contents after = contents_of(path, d);
  // Every key's order (equal days in write order) and every byte stay.
  EXPECT_EQ(after.dumps, before.dumps);
  EXPECT_EQ(after.description, before.description);
  EXPECT_EQ(after.user_version, before.user_version);
  // Numbered in key order after every number the file ever gave.
  ASSERT_EQ(after.rows.size(), before.rows.size());
  std::string in_seq_order;
  for (std::size_t i = 0; i < after.rows.size(); ++i) {
    EXPECT_EQ(after.rows[i].seq, before.seq_counter + 1 + static_cast<std::int64_t>(i));
    in_seq_order += after.rows[i].data;
  }
  EXPECT_EQ(in_seq_order, before.dumps[0]);
  EXPECT_EQ(after.seq_counter, before.seq_counter + static_cast<std::int64_t>(after.rows.size()));
  EXPECT_EQ(Peek(path).text("PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(sound(path, d));
  ASSERT_TRUE(testing::load(admin, d, {make_record(64, {{0, "99999999"}, {8, "D00000"}})}).ok());
  EXPECT_EQ(Peek(path).rows().back().seq, after.seq_counter + 1);
}

// Here equal alternate keys were written out of primary-key order.
TEST_F(Rebuild, InKeyOrderIsRefusedWhenEqualKeysWouldComeInAnotherOrder) {
  const Contents before = contents_of(path_, d_);
  RebuildRequest request;
  request.in_key_order = true;
  const Result<RebuildReport> refused = admin_.rebuild(d_, request);
  ASSERT_FALSE(refused.ok());
  const std::string& message = refused.status().message();
  EXPECT_NE(message.find("equal values of key 1"), std::string::npos) << message;
  EXPECT_NE(message.find("nothing was changed"), std::string::npos) << message;
  expect_untouched(before, 4096);
}

TEST_F(Rebuild, RefusesABadPageSizeAndAFileThatIsNotThereOrNotOurs) {
  const std::string bytes = testing::file_bytes(path_);
  for (std::size_t bad : {std::size_t{1}, std::size_t{511}, std::size_t{1536}, std::size_t{131072}}) {
    SCOPED_TRACE(bad);
    const Result<RebuildReport> refused = rebuild(bad);
    EXPECT_EQ(refused.status().code(), Status::Code::invalid_argument);
    EXPECT_NE(refused.status().message().find("page size " + std::to_string(bad) + " is not"),
              std::string::npos)
        << refused.status().message();
  }
  FileDescription other = d_;
  other.record_length = 65;
  EXPECT_EQ(admin_.rebuild(other, {}).status().code(), Status::Code::mismatch);
  EXPECT_EQ(testing::file_bytes(path_), bytes);
  FileDescription none = d_;
  none.catalogue_path = "\\Dados\\NONE.VRX";
  EXPECT_EQ(admin_.rebuild(none, {}).status().code(), Status::Code::not_found);
  EXPECT_EQ(testing::names_in(path_.parent_path()),
            (std::set<std::string>{"HIST.VRX", "HIST.VRX.lck"}));
}

}  // namespace
}  // namespace vrx
