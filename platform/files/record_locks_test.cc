// Record locks between programs: two handles in one process behave as two
// programs, and so do two processes; on each backend.
#include "platform/files/record_locks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/files/engine_backends.h"

namespace vrx {
namespace {

using testing::Backend;
using testing::make_record;

class RecordLocks : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    VRX_REQUIRE_BACKEND(GetParam());
    files_ = std::make_unique<testing::TestStore>(GetParam());
    for (const char* code : {"A1", "A2", "A3", "A4"}) {
      records_.push_back(make_record(12, {{0, code}, {2, "GRUPO"}}));
    }
    Status loaded = testing::load(files_->admin(), description_, records_);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
  }

  FileStore& store() { return files_->store(); }

  std::unique_ptr<IndexedFile> open(OpenMode mode) {
    OpenResult opened = store().open(description_, mode);
    EXPECT_TRUE(opened.status.ok()) << opened.status.code();
    return std::move(opened.file);
  }

  std::string key(const char* code) { return make_record(12, {{0, code}}); }

  // A second file like the first, with the same records.
  FileDescription load_second_file() {
    FileDescription second = description_;
    second.catalogue_path = "\\D\\SECOND.VRX";
    EXPECT_TRUE(testing::load(files_->admin(), second, records_).ok());
    return second;
  }

  // An Unlock may still be on its way to a server when it returns; the
  // handle's next call completes it (here a Commit with nothing to commit).
  static void unlock_now(IndexedFile& file) {
    ASSERT_TRUE(file.unlock().ok());
    ASSERT_TRUE(file.commit().ok());
  }

  // `operation` again while it answers "99", for at most a second: the locks
  // of a program killed a moment ago go as soon as its server process has
  // seen the connection end.
  static FileStatus once_free(const std::function<FileStatus()>& operation) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    FileStatus status = operation();
    while (status.locked() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      status = operation();
    }
    return status;
  }

  std::unique_ptr<testing::TestStore> files_;
  FileDescription description_ =
      testing::describe("\\D\\LOCKS.VRX", 12, {{0, 2, false}, {2, 5, true}});
  std::vector<std::string> records_;
};

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(RecordLocks);

TEST_P(RecordLocks, ReadInInputOutputLocksUntilNextReadUnlockOrClose) {
  auto holder = open(OpenMode::input_output);
  auto other = open(OpenMode::input_output);
  auto reader = open(OpenMode::input);
  std::string area = key("A2");
  ASSERT_TRUE(holder->read(area).ok());

  std::string probe = key("A2");
  EXPECT_EQ(other->read(probe).code(), "99");
  EXPECT_EQ(probe, key("A2"));  // the area is not touched
  EXPECT_EQ(reader->read(probe).code(), "99");
  EXPECT_EQ(other->remove(probe).code(), "99");

  // An input handle only tests: it never keeps anyone out.
  ASSERT_TRUE(reader->read(probe = key("A3")).ok());
  ASSERT_TRUE(other->read(probe = key("A3")).ok());
  unlock_now(*other);

  // The next read on the holder releases the previous record.
  ASSERT_TRUE(holder->read(area = key("A1")).ok());
  EXPECT_TRUE(other->read(probe = key("A2")).ok());
  EXPECT_EQ(other->read(probe = key("A1")).code(), "99");
  unlock_now(*holder);
  EXPECT_TRUE(other->read(probe = key("A1")).ok());
  unlock_now(*other);

  ASSERT_TRUE(holder->read(area = key("A4")).ok());
  ASSERT_TRUE(holder->close().ok());
  EXPECT_TRUE(other->read(probe = key("A4")).ok());
}

// A record another program holds, by its read or by a deletion not yet
// committed: input and input-output reads answer "99" and leave the area and
// the position; a browse read delivers it as the file holds it, by key and
// in key order. Only input-output may delete.
TEST_P(RecordLocks, OnlyBrowseReadsDeliverARecordAnotherProgramHolds) {
  struct Hold {
    const char* what;
    FileStatus (*hold)(IndexedFile&, std::string&);
  };
  const Hold holds[] = {
      {"held by a read", [](IndexedFile& f, std::string& a) { return f.read(a); }},
      {"pending deletion", [](IndexedFile& f, std::string& a) { return f.remove(a); }},
  };
  struct Mode {
    OpenMode mode;
    bool delivers;       // the held record, by Read and by Read next
    const char* remove;  // Delete of a free record
  };
  const Mode modes[] = {
      {OpenMode::input, false, "49"},
      {OpenMode::input_output, false, "00"},
      {OpenMode::browse, true, "49"},
  };
  for (const Hold& h : holds) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(h.what) + ", " + testing::mode_name(m.mode));
      auto holder = open(OpenMode::input_output);
      std::string held = key("A2");
      ASSERT_TRUE(h.hold(*holder, held).ok());
      auto reader = open(m.mode);
      const char* held_status = m.delivers ? "00" : "99";

      std::string area = key("A2");
      EXPECT_EQ(reader->read(area).code(), held_status);
      EXPECT_EQ(area, m.delivers ? records_[1] : key("A2"));
      ASSERT_TRUE(reader->start(0, area = key("A1")).ok());
      ASSERT_TRUE(reader->read_next(area).ok());
      EXPECT_EQ(reader->read_next(area).code(), held_status);
      EXPECT_EQ(area, m.delivers ? records_[1] : records_[0]);
      // Then A3 after a delivery; A2 still held otherwise.
      EXPECT_EQ(reader->read_next(area).code(), held_status);
      EXPECT_EQ(area, m.delivers ? records_[2] : records_[0]);

      EXPECT_EQ(reader->remove(area = key("A4")).code(), m.remove);
      ASSERT_TRUE(reader->rollback().ok());
      ASSERT_TRUE(reader->close().ok());
      ASSERT_TRUE(holder->rollback().ok());
      ASSERT_TRUE(holder->close().ok());
    }
  }
  // Once the deletion is committed the record is gone for a browse read too.
  auto deleter = open(OpenMode::input_output);
  auto browser = open(OpenMode::browse);
  std::string area = key("A2");
  ASSERT_TRUE(deleter->remove(area).ok());
  ASSERT_TRUE(browser->read(area).ok());
  ASSERT_TRUE(deleter->commit().ok());
  EXPECT_EQ(browser->read(area = key("A2")).code(), "23");
}

// A browse read takes no lock: what it delivered stays free for others.
TEST_P(RecordLocks, ABrowseReadLeavesTheRecordFree) {
  auto browser = open(OpenMode::browse);
  auto other = open(OpenMode::input_output);
  std::string area = key("A1");
  ASSERT_TRUE(browser->read(area).ok());
  std::string probe = key("A1");
  EXPECT_TRUE(other->read(probe).ok());
  unlock_now(*other);
  ASSERT_TRUE(browser->start(0, area = key("A1")).ok());
  ASSERT_TRUE(browser->read_next(area).ok());
  ASSERT_TRUE(browser->read_next(area).ok());  // A2
  EXPECT_TRUE(other->remove(probe = key("A2")).ok());
}

TEST_P(RecordLocks, ReadNextStopsAtALockedRecordAndDeliversItLater) {
  auto holder = open(OpenMode::input_output);
  for (OpenMode mode : {OpenMode::input, OpenMode::input_output}) {
    SCOPED_TRACE(mode == OpenMode::input ? "input" : "input-output");
    auto scanner = open(mode);
    std::string held = key("A2");
    ASSERT_TRUE(holder->read(held).ok());
    std::string area = key("A1");
    ASSERT_TRUE(scanner->start(0, area).ok());
    ASSERT_TRUE(scanner->read_next(area).ok());
    EXPECT_EQ(area, records_[0]);
    EXPECT_EQ(scanner->read_next(area).code(), "99");
    EXPECT_EQ(scanner->read_next(area).code(), "99");
    EXPECT_EQ(area, records_[0]);
    unlock_now(*holder);
    ASSERT_TRUE(scanner->read_next(area).ok());
    EXPECT_EQ(area, records_[1]);
    ASSERT_TRUE(scanner->read_next(area).ok());
    EXPECT_EQ(area, records_[2]);
  }
}

TEST_P(RecordLocks, DeletedRecordStaysLockedForOthersUntilCommitted) {
  auto deleter = open(OpenMode::input_output);
  auto other = open(OpenMode::input_output);
  auto reader = open(OpenMode::input);
  std::string area = key("A3");
  ASSERT_TRUE(deleter->read(area).ok());
  ASSERT_TRUE(deleter->unlock().ok());
  ASSERT_TRUE(deleter->remove(area).ok());

  // The deleter no longer sees it; the others see it held until the commit.
  std::string probe = key("A3");
  EXPECT_EQ(deleter->read(probe).code(), "23");
  EXPECT_EQ(other->read(probe = key("A3")).code(), "99");
  EXPECT_EQ(reader->read(probe = key("A3")).code(), "99");
  EXPECT_EQ(other->remove(probe = key("A3")).code(), "99");
  ASSERT_TRUE(deleter->commit().ok());
  EXPECT_EQ(other->read(probe = key("A3")).code(), "23");
  EXPECT_EQ(reader->read(probe = key("A3")).code(), "23");

  // Read next on the deleter goes on after the deleted record.
  ASSERT_TRUE(deleter->start(0, area = key("A1")).ok());
  ASSERT_TRUE(deleter->read_next(area).ok());
  ASSERT_TRUE(deleter->read_next(area).ok());
  ASSERT_TRUE(deleter->remove(area).ok());
  ASSERT_TRUE(deleter->read_next(area).ok());
  EXPECT_EQ(area, records_[3]);
  EXPECT_EQ(deleter->read_next(area).code(), "10");
  EXPECT_EQ(deleter->read_next(area).code(), "46");  // no position any more
}

// In browse mode a record deleted after the read-ahead may still come on a
// server (indexed_file.h); the SQLite engine reads afresh there too.
TEST_P(RecordLocks, ReadNextNeverDeliversARecordAnotherProgramDeletedMeanwhile) {
  // Each round deletes the record right after A1, which the rounds before
  // have left; the last round leaves nothing after it.
  struct Round {
    OpenMode mode;
    const char* victim;
    const char* next;  // empty: at end
  };
  const Round rounds[] = {
      {OpenMode::input, "A2", "A3"},
      {OpenMode::input_output, "A3", "A4"},
      {OpenMode::browse, "A4", ""},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(testing::mode_name(r.mode));
    auto scanner = open(r.mode);
    auto deleter = open(OpenMode::input_output);
    std::string area = key("A1");
    ASSERT_TRUE(scanner->start(0, area).ok());
    ASSERT_TRUE(scanner->read_next(area).ok());  // A1, and the records after it read ahead
    ASSERT_TRUE(deleter->remove(key(r.victim)).ok());
    ASSERT_TRUE(deleter->commit().ok());
    if (r.mode == OpenMode::browse && GetParam() == Backend::postgres) {
      const FileStatus next = scanner->read_next(area);
      EXPECT_TRUE(next.at_end() || (next.ok() && area == records_[3])) << next.code();
    } else if (*r.next == '\0') {
      EXPECT_EQ(scanner->read_next(area).code(), "10");
    } else {
      ASSERT_TRUE(scanner->read_next(area).ok());
      EXPECT_EQ(area.substr(0, 2), r.next);
    }
    ASSERT_TRUE(deleter->close().ok());
  }
}

// A handle's own commit does not make it take what it read ahead as still
// good when another program committed in between.
TEST_P(RecordLocks, OwnCommitDoesNotHideAnotherProgramsDeletion) {
  auto scanner = open(OpenMode::input_output);
  auto deleter = open(OpenMode::input_output);
  std::string area = key("A1");
  ASSERT_TRUE(scanner->start(0, area).ok());
  ASSERT_TRUE(scanner->read_next(area).ok());  // A1
  ASSERT_TRUE(scanner->read_next(area).ok());  // A2, with A3 and A4 read ahead
  ASSERT_EQ(area.substr(0, 2), "A2");
  ASSERT_TRUE(scanner->remove(area).ok());
  ASSERT_TRUE(deleter->remove(key("A3")).ok());
  ASSERT_TRUE(deleter->commit().ok());
  ASSERT_TRUE(scanner->commit().ok());
  ASSERT_TRUE(scanner->read_next(area).ok());
  EXPECT_EQ(area.substr(0, 2), "A4");
}

// Records read ahead are not the file: once another program has committed,
// Read next goes on from where it stands, so a record added just after it
// comes next instead of being passed over. (In browse mode it may be passed
// over on a server, as for a list read at one moment: indexed_file.h.)
TEST_P(RecordLocks, ReadNextDeliversARecordAnotherProgramAddedJustAhead) {
  for (OpenMode mode : {OpenMode::input, OpenMode::input_output, OpenMode::browse}) {
    SCOPED_TRACE(testing::mode_name(mode));
    const FileDescription d = testing::describe(
        "\\AHEAD" + std::to_string(static_cast<int>(mode)) + ".VRX", 12, {{0, 2, false}});
    auto record = [](const char* code) { return make_record(12, {{0, code}, {2, "DADOS"}}); };
    ASSERT_TRUE(testing::load(files_->admin(), d, {record("B1"), record("B3"), record("B5")}).ok());
    OpenResult scanner = store().open(d, mode);
    ASSERT_TRUE(scanner.status.ok());
    std::string area = record("B1");
    ASSERT_TRUE(scanner.file->start(0, area).ok());
    ASSERT_TRUE(scanner.file->read_next(area).ok());
    ASSERT_TRUE(scanner.file->read_next(area).ok());  // B3, with B5 read ahead
    EXPECT_EQ(area, record("B3"));
    ASSERT_TRUE(testing::load(files_->admin(), d, {record("B4")}).ok());
    ASSERT_TRUE(scanner.file->read_next(area).ok());
    const bool passed_over =
        mode == OpenMode::browse && GetParam() == Backend::postgres && area == record("B5");
    if (!passed_over) {
      EXPECT_EQ(area, record("B4"));
      ASSERT_TRUE(scanner.file->read_next(area).ok());
      EXPECT_EQ(area, record("B5"));
    }
    EXPECT_EQ(scanner.file->read_next(area).code(), "10");
  }
}

// The handle never commits on its own: the program chooses when.
TEST_P(RecordLocks, DeletionsStayPendingUntilCommitted) {
  auto deleter = open(OpenMode::input_output);
  auto other = open(OpenMode::input);
  std::string area = key("A1");
  ASSERT_TRUE(deleter->remove(area).ok());
  EXPECT_EQ(deleter->read(area).code(), "23");  // gone for the deleter
  usleep(30'000);
  ASSERT_TRUE(deleter->unlock().ok());
  EXPECT_EQ(other->read(area).code(), "99");
  ASSERT_TRUE(deleter->commit().ok());
  EXPECT_EQ(other->read(area).code(), "23");
}

// A rolled-back deletion never happened: the record is there and free.
TEST_P(RecordLocks, RollbackKeepsTheRecordsAndFreesThem) {
  auto deleter = open(OpenMode::input_output);
  auto other = open(OpenMode::input_output);
  std::string area = key("A1");
  ASSERT_TRUE(deleter->remove(area).ok());
  ASSERT_TRUE(deleter->rollback().ok());
  EXPECT_TRUE(deleter->commit().ok());
  EXPECT_TRUE(other->read(area).ok());
  EXPECT_EQ(area.substr(0, 2), "A1");
}

// A record deleted just ahead of where Read next stands is passed over, and
// once the deletion is rolled back it is free again for others.
TEST_P(RecordLocks, ARecordDeletedAheadOfTheReadAndRolledBackIsFree) {
  auto scanner = open(OpenMode::input_output);
  auto other = open(OpenMode::input_output);
  std::string area = key("A1");
  ASSERT_TRUE(scanner->start(0, area).ok());
  ASSERT_TRUE(scanner->read_next(area).ok());  // A1, with A2 read ahead
  ASSERT_TRUE(scanner->remove(key("A2")).ok());
  ASSERT_TRUE(scanner->read_next(area).ok());
  EXPECT_EQ(area, records_[2]);
  ASSERT_TRUE(scanner->rollback().ok());
  std::string probe = key("A2");
  EXPECT_EQ(other->read(probe).code(), "00");
}

// A lock file that fails is an I/O error ("30"), never a record held by
// another program ("99", which would bring the locked-record prompt back
// for ever), whichever operation meets it.
class SqliteRecordLocks : public RecordLocks {};
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteRecordLocks, ::testing::Values(Backend::sqlite));

TEST_P(SqliteRecordLocks, LockFileFailuresAreStatus30) {
  auto file = open(OpenMode::input_output);
  std::string area = key("A1");
  ASSERT_TRUE(file->read(area).ok());
  std::string other = key("A2");
  ASSERT_TRUE(file->remove(other).ok());
  ASSERT_EQ(testing::break_lock_file(RecordLockFile::path_for(
                map_catalogue_path(description_.catalogue_path, files_->drive()))),
            1);
  EXPECT_EQ(file->read(area = key("A3")).code(), "30");
  ASSERT_TRUE(file->start(0, key("A3")).ok());
  EXPECT_EQ(file->read_next(area).code(), "30");
  EXPECT_EQ(file->remove(key("A4")).code(), "30");
  EXPECT_EQ(file->close().code(), "00");
  EXPECT_EQ(open(OpenMode::input)->read(other).code(), "23");
}

// A program may keep deletions pending on several files at once; their
// records stay locked for others until each group is committed.
TEST_P(RecordLocks, DeletionsPendOnSeveralFilesAtOnce) {
  const FileDescription second = load_second_file();
  auto first_file = open(OpenMode::input_output);
  OpenResult second_file = store().open(second, OpenMode::input_output);
  ASSERT_TRUE(second_file.status.ok());
  auto reader = open(OpenMode::input);

  std::string area = key("A1");
  ASSERT_TRUE(first_file->remove(area).ok());
  ASSERT_TRUE(second_file.file->remove(area).ok());
  EXPECT_EQ(reader->read(area).code(), "99");  // still pending on the first file
  EXPECT_TRUE(first_file->commit().ok());
  EXPECT_EQ(reader->read(area).code(), "23");
  EXPECT_TRUE(second_file.file->close().ok());
  EXPECT_TRUE(first_file->close().ok());
}

// Two programs deleting from two files in opposite orders never wait for each
// other: one that finds a file's write lock taken commits its other pending
// deletions before it waits.
TEST_P(RecordLocks, OppositeOrdersOfDeletionDoNotWaitForEachOther) {
  const FileDescription second = load_second_file();
  auto first_mine = open(OpenMode::input_output);
  OpenResult second_mine = store().open(second, OpenMode::input_output);
  ASSERT_TRUE(second_mine.status.ok());

  // Each holds one file's write lock and then asks for the other's, at once
  // (well inside the 20 ms after which a group would be committed anyway).
  const auto began = std::chrono::steady_clock::now();
  std::string mine = key("A1");
  std::promise<void> other_holds_second, i_hold_first;
  std::thread other([&] {  // another program, on its own thread and handles
    auto first_other = open(OpenMode::input_output);
    OpenResult second_other = store().open(second, OpenMode::input_output);
    std::string theirs = key("A2");
    EXPECT_TRUE(second_other.file->remove(theirs).ok());
    other_holds_second.set_value();
    i_hold_first.get_future().wait();
    EXPECT_TRUE(first_other->remove(theirs).ok());
    EXPECT_TRUE(first_other->close().ok());
    EXPECT_TRUE(second_other.file->close().ok());
  });
  other_holds_second.get_future().wait();
  ASSERT_TRUE(first_mine->remove(mine).ok());
  i_hold_first.set_value();
  EXPECT_TRUE(second_mine.file->remove(mine).ok());
  EXPECT_TRUE(second_mine.file->close().ok());
  EXPECT_TRUE(first_mine->close().ok());
  other.join();
  // Far below the busy timeout that a wait for each other would run into.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));

  auto reader = open(OpenMode::input);
  for (const char* gone : {"A1", "A2"}) EXPECT_EQ(reader->read(mine = key(gone)).code(), "23");
}

// A process that runs `child` and then waits for a byte on a pipe before
// exiting; the parent can also kill it.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int code = body([&] {
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);  // until the parent says go on
      });
      ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
  }
  ~Child() {
    ::close(ready_);
    ::close(go_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_ready() {
    char c;
    return ::read(ready_, &c, 1) == 1;
  }
  void go_on() {
    char c = 'g';
    (void)!::write(go_, &c, 1);
  }
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
};

TEST_P(RecordLocks, AnotherProcessHoldsARecordUntilItIsKilled) {
  Child child([&](auto pause) {
    OpenResult opened = store().open(description_, OpenMode::input_output);
    std::string area = key("A2");
    if (!opened.status.ok() || !opened.file->read(area).ok()) return 1;
    pause();
    return 0;
  });
  ASSERT_TRUE(child.wait_ready());
  auto scanner = open(OpenMode::input_output);
  auto reader = open(OpenMode::input);
  auto browser = open(OpenMode::browse);
  std::string area = key("A2");
  EXPECT_EQ(reader->read(area).code(), "99");
  EXPECT_EQ(scanner->remove(area).code(), "99");
  ASSERT_TRUE(browser->read(area).ok());
  EXPECT_EQ(area, records_[1]);
  ASSERT_TRUE(scanner->start(0, area = key("A1")).ok());
  ASSERT_TRUE(scanner->read_next(area).ok());
  EXPECT_EQ(scanner->read_next(area).code(), "99");
  child.kill();
  ASSERT_TRUE(once_free([&] { return scanner->read_next(area); }).ok());
  EXPECT_EQ(area, records_[1]);
}

TEST_P(RecordLocks, AnotherProcessesUncommittedDeletionIsHeldUntilItCommits) {
  Child child([&](auto pause) {
    OpenResult opened = store().open(description_, OpenMode::input_output);
    std::string area = key("A4");
    if (!opened.status.ok() || !opened.file->remove(area).ok()) return 1;
    pause();  // the group stays open: no operation runs meanwhile
    if (!opened.file->commit().ok()) return 2;
    pause();
    return 0;
  });
  ASSERT_TRUE(child.wait_ready());
  auto reader = open(OpenMode::input);
  std::string area = key("A4");
  EXPECT_EQ(reader->read(area).code(), "99");
  child.go_on();
  ASSERT_TRUE(child.wait_ready());
  EXPECT_EQ(reader->read(area).code(), "23");
  child.go_on();
  EXPECT_EQ(child.finish(), 0);
}

TEST_P(RecordLocks, KilledProcessLosesOnlyItsUncommittedDeletions) {
  Child child([&](auto pause) {
    OpenResult opened = store().open(description_, OpenMode::input_output);
    std::string area = key("A1");
    if (!opened.status.ok() || !opened.file->remove(area).ok()) return 1;
    if (!opened.file->commit().ok()) return 2;
    if (!opened.file->remove(area = key("A2")).ok()) return 3;
    pause();
    return 0;
  });
  ASSERT_TRUE(child.wait_ready());
  child.kill();
  auto reader = open(OpenMode::input_output);
  std::string area;
  EXPECT_EQ(reader->read(area = key("A1")).code(), "23");
  EXPECT_TRUE(once_free([&] { return reader->read(area = key("A2")); }).ok());
  EXPECT_EQ(area, records_[1]);
  ASSERT_TRUE(reader->close().ok());
  EXPECT_THAT(testing::check_problems(files_->admin(), description_), ::testing::IsEmpty());
}

// The open that finds the lock file missing makes it with the data file's
// permission bits, group and owner, whatever the umask (077 here) and
// whoever makes it (root here): every user who may write the data file may
// take locks beside it. A new file's lock file has the new file's modes.
// (Root only: the data file is given an owner and a group of their own.)
TEST_P(SqliteRecordLocks, ALockFileIsMadeWithTheDataFilesModesWhateverTheUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the data file another owner";
  const std::filesystem::path path =
      map_catalogue_path(description_.catalogue_path, files_->drive());
  const std::filesystem::path lock_file = RecordLockFile::path_for(path);
  ASSERT_EQ(::chown(path.c_str(), 4243, 4242), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  struct Umask {
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
    mode_t before;
  };
  for (OpenMode mode : {OpenMode::input, OpenMode::input_output}) {
    SCOPED_TRACE(testing::mode_name(mode));
    std::filesystem::remove(lock_file);
    {
      Umask strict(077);
      ASSERT_NE(open(mode), nullptr);
    }
    struct stat made = {};
    ASSERT_EQ(::stat(lock_file.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0664u);
    EXPECT_EQ(made.st_gid, 4242u);
    EXPECT_EQ(made.st_uid, 4243u);
  }

  FileDescription fresh = description_;
  fresh.catalogue_path = "\\D\\NEW.VRX";
  const std::filesystem::path created = files_->drive() / "D" / "NEW.VRX";
  {
    Umask none(0);  // SQLite makes the file 0644 whatever the umask allows
    ASSERT_TRUE(files_->admin().create(fresh).ok());
  }
  struct stat data = {}, lock = {};
  ASSERT_EQ(::stat(created.c_str(), &data), 0);
  ASSERT_EQ(::stat(RecordLockFile::path_for(created).c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, data.st_mode & 07777);
}

}  // namespace
}  // namespace vrx
