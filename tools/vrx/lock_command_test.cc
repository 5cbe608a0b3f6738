/*
 * Tests the lock subcommand through the built vrx binary on each backend. A LockHolder child
 * process holds a record while the test reads through its own store handle and runs further vrx
 * commands. The holder is then ended by closing its input or by a signal. The tests check that the
 * lock covers one record only while held, that keys are converted and filled out, that failures
 * exit with 1, and that a rebuild is refused while the file is held.
 */
#include "tools/vrx/lock_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/catalogue.h"
#include "tools/vrx/vrx_testing.h"

extern char** environ;

namespace vrx::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestPlace;
using testing::VrxRun;
using vrx::testing::Backend;

// The real vrx binary running "lock NAME KEY" with pipes on its standard
// input and output, as an operator's other program would hold a record.
class LockHolder {
 public:
  // `where`: the options that point vrx at the files.
  LockHolder(const std::vector<std::string>& where, const std::string& name,
             const std::string& key) {
    // Both pipes are close-on-exec, so the child keeps only the ends duplicated onto its standard
    // input and output. Otherwise it would also hold the write end of its own input and never see
    // that input end.
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string program = VANTREXO_BINARY_DIR "/vrx";
    std::vector<std::string> args = {program};
    args.insert(args.end(), where.begin(), where.end());
    args.insert(args.end(), {"lock", name, key});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << program;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, which leaves stdin_ as the only writer; closing it later
    // gives the child end of input.
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
  }

  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  // What the child wrote up to its first newline (or its end), waiting at
  // most ten seconds.
  std::string first_line() {
    std::string line;
    char c = 0;
    // Reads one byte at a time so nothing past the newline is consumed. A ten-second poll timeout
    // or the end of output stops the loop with what was read so far.
    pollfd p{stdout_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 &&
           read(stdout_, &c, 1) == 1) {
      line += c;
    }
    return line;
  }

  // Closes its standard input and returns its wait status.
  int close_input_and_wait() {
    close(stdin_);
    stdin_ = -1;
    return wait();
  }

  int terminate_and_wait() {
    kill(pid_, SIGTERM);
    return wait();
  }

 private:
  // Resets pid_ so the destructor does not kill or wait for a process that was already reaped.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// A PRODUTO record of spaces with the code in its first six bytes, and "A01" followed by the code
// in a second field.
std::string produto(std::string_view code) {
  std::string r(dravel::find_file("PRODUTO")->record_length, ' ');
  r.replace(0, 6, code);
  r.replace(88, 9, "A01" + std::string(code));
  return r;
}

// A read through a handle of its own, as a second program's.
FileStatus read_from_second_program(FileStore& store, std::string_view code) {
  OpenResult opened = store.open(*dravel::find_file("PRODUTO"), OpenMode::input);
  if (!opened.status.ok()) return opened.status;
  std::string area = produto(code);
  const FileStatus status = opened.file->read(area);
  opened.file->close();
  return status;
}

class VrxLock : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { VRX_REQUIRE_BACKEND(GetParam()); }
};

// The same, once the record is free again: at once on the SQLite files; a
// server frees a killed holder's locks when it notices its connection
// close, within a second.
FileStatus read_once_released(FileStore& store, std::string_view code) {
  // Retries every 10 milliseconds while the record reads as locked, for at most one second. Any
  // other status returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  FileStatus status = read_from_second_program(store, code);
  while (status == FileStatus::record_locked() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = read_from_second_program(store, code);
  }
  return status;
}

TEST_P(VrxLock, HoldsTheRecordUntilInputClosesOrTheProcessEnds) {
  struct Ending {
    const char* what;
    int (LockHolder::*end)();
    bool exited_ok;
  };
  // Each ending runs against a fresh TestPlace. Only closing the input is expected to give a clean
  // exit with status 0; SIGTERM is not.
  for (const Ending ending : {Ending{"input closed", &LockHolder::close_input_and_wait, true},
                              Ending{"terminated", &LockHolder::terminate_and_wait, false}}) {
    SCOPED_TRACE(ending.what);
    TestPlace place(GetParam());
    ASSERT_EQ(place.vrx({"load", "PRODUTO"}, produto("000001") + produto("000002")).exit_code, 0);

    LockHolder holder(place.where(), "PRODUTO", "000002");
    ASSERT_EQ(holder.first_line(), "locked\n");
    // While the record is held, another handle gets record_locked for the held key but still reads
    // the other record, so the lock covers one record.
    EXPECT_EQ(read_from_second_program(place.store(), "000002"), FileStatus::record_locked());
    EXPECT_EQ(read_from_second_program(place.store(), "000001"), FileStatus::success());
    const VrxRun second = place.vrx({"lock", "PRODUTO", "000002"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, StartsWith("vrx: PRODUTO: record \"000002\" is locked"));
    EXPECT_THAT(second.err, HasSubstr("99"));

    const int status = (holder.*ending.end)();
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, ending.exited_ok) << status;
    // After either ending the record must become readable again, within read_once_released's
    // one-second wait.
    EXPECT_EQ(read_once_released(place.store(), "000002"), FileStatus::success());
  }
}

TEST_P(VrxLock, KeyIsConvertedAndFilledOutAndFailuresExitOne) {
  TestPlace drive(GetParam());
  std::string brand(31, ' ');
  brand.replace(0, 2,
                "\xC7"
                "1");  // "Ç1 "
  brand.replace(3, 5, "Marca");
  ASSERT_EQ(drive.vrx({"load", "TABEMAR"}, brand).exit_code, 0);
  ASSERT_EQ(drive.vrx({"load", "PRODUTO"}, produto("000001")).exit_code, 0);

  // No input is given, so the lock is taken and released at once. Success shows that the UTF-8 key
  // was converted and filled out to match the loaded TABEMAR key.
  const VrxRun held = drive.vrx({"lock", "TABEMAR", "Ç1"});  // input ends at once
  EXPECT_EQ(held.exit_code, 0) << held.err;
  EXPECT_EQ(held.out, "locked\n");

  const VrxRun absent = drive.vrx({"lock", "PRODUTO", "000009"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_THAT(absent.err, StartsWith("vrx: PRODUTO: no record with key \"000009\""));
  EXPECT_THAT(absent.err, HasSubstr("23"));
  EXPECT_EQ(absent.out, "");

  // Nothing was loaded into HISTVAL here. The open is expected to fail with status 35, which
  // run_lock reports as a file that does not exist.
  const VrxRun no_file = drive.vrx({"lock", "HISTVAL", "1"});
  EXPECT_EQ(no_file.exit_code, 1);
  EXPECT_THAT(no_file.err, StartsWith("vrx: HISTVAL: cannot open"));
  EXPECT_THAT(no_file.err, HasSubstr("35"));
}

TEST_P(VrxLock, ARebuildIsRefusedWhileAnotherProgramHoldsTheFile) {
  TestPlace drive(GetParam());
  ASSERT_EQ(drive.vrx({"load", "PRODUTO"}, produto("000001") + produto("000002")).exit_code, 0);
  // This dump is the reference: neither the refused rebuild nor the later one may change the
  // records or their order.
  const std::string before = drive.vrx({"dump", "PRODUTO"}).out;
  {
    LockHolder holder(drive.where(), "PRODUTO", "000002");
    ASSERT_EQ(holder.first_line(), "locked\n");
    const VrxRun refused = drive.vrx({"rebuild", "PRODUTO"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, StartsWith("vrx: PRODUTO: "));
    EXPECT_THAT(refused.err, HasSubstr("in use by another program"));
    EXPECT_EQ(refused.out, "");
    // The holder still holds its record, and the file is as it was.
    EXPECT_EQ(read_from_second_program(drive.store(), "000002"), FileStatus::record_locked());
    EXPECT_EQ(drive.vrx({"dump", "PRODUTO"}).out, before);
    // Closing the holder's input ends its lock before the block ends, so the rebuild after the
    // block must succeed.
    EXPECT_EQ(holder.close_input_and_wait(), 0);
  }
  const VrxRun rebuilt = drive.vrx({"rebuild", "PRODUTO"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_EQ(drive.vrx({"dump", "PRODUTO"}).out, before);
}

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(VrxLock);

}  // namespace
}  // namespace vrx::tool
