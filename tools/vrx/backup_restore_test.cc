// vrx backup and vrx restore-brand against other programs in other
// processes: a writer and a deletion by brand beside the backup, a brand
// deleted by dravel-script and put back, restores killed part-way, and the
// bad inputs that must change nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/catalogue.h"
#include "platform/files/pg_test_support.h"
#include "platform/files/sqlite_store.h"
#include "tools/vrx/vrx_testing.h"

namespace vrx::tool {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_bytes;
using testing::TempDrive;
using testing::VrxRun;

// The six data files, in the order the helpers below dump and check them.
constexpr const char* kNames[] = {"PARAMET", "USUARIO", "TABEMAR", "PRODUTO", "HISTMOV", "HISTVAL"};

// Copied by value (delete_brand hands one back), so `ended` and `status` are only up to date in
// the copy that finish or running was called on.
struct Child {
  pid_t pid = -1;
  fs::path out;
  int status = -1;  // once it has ended: its exit status, -1 for a signal
  bool ended = false;
};

// Starts a built program (vrx, dravel-script), or one named by its absolute
// path, in a child process, standard
// input from `input`, standard output and error into `out`. `file_limit`
// caps the size of the files it writes (SIGXFSZ ignored: writes fail with
// EFBIG, as on a full disk).
Child start(const std::string& program, const std::vector<std::string>& args,
            const fs::path& drive, const fs::path& input, const fs::path& out,
            rlim_t file_limit = 0, const std::string& database = {}) {
  // A name starting with '/' runs as given, as /bin/sh does below. Any other name is taken from
  // the build's binary folder.
  const std::string binary =
      program.starts_with('/') ? program : std::string(VANTREXO_BINARY_DIR) + "/" + program;
  // The child's environment is built from scratch: the drive, the user, the database when given,
  // and only PATH and the two sanitizer variables from the test's own.
  std::vector<std::string> variables = {"VANTREXO_DRIVE=" + drive.string(),
                                        "VANTREXO_USUARIO=OPERADOR"};
  if (!database.empty()) variables.push_back("VANTREXO_DATABASE=" + database);
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) variables.push_back(std::string(keep) + "=" + v);
  }
  // The char pointers point into `argv_text` and `variables`. These live until execve in the
  // child, which has its own copy of them after fork.
  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // With no input, standard input is /dev/null, so the child never reads the test runner's
    // terminal.
    const int in_fd = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    // Output and errors share one truncated file, in the order the child writes them.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    // Zero means no limit. Ignoring SIGXFSZ turns a write past the limit into an EFBIG error the
    // program must handle, not a kill.
    if (file_limit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are both set, so the child cannot raise its own limit again.
      struct rlimit limit = {file_limit, file_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent returns at once. The child may still be running, and finish or running must reap
  // it.
  return {child, out, -1, false};
}

// The child's exit status; -1 when a signal ended it.
int finish(Child& child) {
  // A reaped pid must not be waited on twice, so a second call returns the status it kept.
  if (child.ended) return child.status;
  int raw = 0;
  ::waitpid(child.pid, &raw, 0);
  child.ended = true;
  // A kill by signal, such as the SIGKILL sent below, reads as -1, never as an exit code.
  child.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return child.status;
}

bool running(Child& child) {
  if (child.ended) return false;
  int raw = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. Any other return counts as the
  // child having ended and been reaped.
  if (::waitpid(child.pid, &raw, WNOHANG) == 0) return true;
  child.ended = true;
  child.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return false;
}

// The deletion of a brand by the program, as an operator would make it.
int delete_brand(const TempDrive& drive, const std::string& brand, Child* started = nullptr) {
  // The script types the brand code and sends key 13 twice, the same input given to dravel-script
  // against a database below.
  const fs::path script = drive.path() / ("delete-" + brand + ".script");
  std::ofstream(script) << "type " << brand << "\nkey 13\nkey 13\n";
  Child child = start("dravel-script", {}, drive.path(), script, drive.path() / "script.out");
  // When `started` is given, the deletion is left running and 0 is returned. The caller must
  // finish it.
  if (started != nullptr) {
    *started = child;
    return 0;
  }
  return finish(child);
}

// EXPECT rather than ASSERT, so a failed dump still returns its output and the test goes on.
std::string dump(const fs::path& drive, const std::string& name) {
  const VrxRun r = TempDrive::run({"vrx", "--drive", drive.string(), "dump", name});
  EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
  return r.out;
}

std::map<std::string, std::string> dump_all(const fs::path& drive) {
  std::map<std::string, std::string> dumps;
  for (const char* name : kNames) dumps[name] = dump(drive, name);
  return dumps;
}

// Every history record of a file has its product in PRODUTO; the first
// that has none, else empty.
std::string orphan(const fs::path& drive) {
  // PRODUTO records are 778 bytes long, with the product code in their first 6 bytes. A trailing
  // part shorter than a record is ignored by the `at + 778 <= size` test.
  const std::string products = dump(drive, "PRODUTO");
  std::set<std::string> codes;
  for (std::size_t at = 0; at + 778 <= products.size(); at += 778) {
    codes.insert(products.substr(at, 6));
  }
  // HISTVAL records are 121 bytes and HISTMOV records 311, each starting with the product code. An
  // orphan is reported by its file and its first 21 bytes, as in "HISTVAL 000009...".
  for (const auto& [name, length] : {std::pair<const char*, std::size_t>{"HISTVAL", 121},
                                     std::pair<const char*, std::size_t>{"HISTMOV", 311}}) {
    const std::string histories = dump(drive, name);
    for (std::size_t at = 0; at + length <= histories.size(); at += length) {
      if (!codes.contains(histories.substr(at, 6))) {
        return std::string(name) + " " + histories.substr(at, 21);
      }
    }
  }
  return {};
}

// Gathers the error text of each failing `vrx check`. An empty result means all six files passed.
std::vector<std::string> check_all(const fs::path& drive) {
  std::vector<std::string> problems;
  for (const char* name : kNames) {
    const VrxRun r = TempDrive::run({"vrx", "--drive", drive.string(), "check", name});
    if (r.exit_code != 0) problems.push_back(r.err);
  }
  return problems;
}

// `live` is the drive the programs work on. `copies` is a separate drive, so backups never land
// inside the drive being copied.
class BackupRestore : public ::testing::Test {
 protected:
  // Puts "demo" before the given options: {"--brands", "2"} runs `vrx demo --brands 2`.
  void demo(std::vector<std::string> sizes = {}) {
    sizes.insert(sizes.begin(), "demo");
    const VrxRun r = live.vrx(sizes);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  VrxRun backup(const fs::path& folder, bool force = false) {
    std::vector<std::string> args = {"backup", folder.string()};
    if (force) args.push_back("--force");
    return live.vrx(args);
  }
  VrxRun restore(const std::string& brand, const fs::path& folder, bool dry_run = false) {
    std::vector<std::string> args = {"restore-brand", brand, "--from", folder.string()};
    if (dry_run) args.push_back("--dry-run");
    return live.vrx(args);
  }

  TempDrive live;
  TempDrive copies;
};

TEST_F(BackupRestore, ABrandDeletedByMistakeIsPutBackAndASecondRestoreChangesNothing) {
  demo();
  const fs::path night = copies.path() / "night";
  const VrxRun taken = backup(night);
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  // The default demo set has 96 products.
  EXPECT_THAT(taken.out, HasSubstr("PRODUTO: 96 records copied in "));
  EXPECT_THAT(check_all(night), IsEmpty());

  // The day's work: A02 deleted by mistake, then A05 on purpose.
  ASSERT_EQ(delete_brand(live, "A02"), 0);
  // A05's deletion is part of the day's work and must survive the restore of A02.
  ASSERT_EQ(delete_brand(live, "A05"), 0);
  // What the files should hold: the backup with that day's work on it.
  TempDrive expected;
  // `expected` is the night's backup with only A05 deleted: what the live drive should hold once
  // A02 is put back.
  fs::copy(night, expected.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ASSERT_EQ(delete_brand(expected, "A05"), 0);

  const auto before = dump_all(live.path());
  const VrxRun dry = restore("A02", night, true);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // The brand's record is still in TABEMAR and so counts as kept. Products are listed before their
  // histories.
  EXPECT_EQ(dry.out,
            "TABEMAR: 0 to put back, 1 kept, 0 skipped\n"
            "PRODUTO: 8 to put back, 0 kept, 0 skipped\n"
            "HISTVAL: 24 to put back, 0 kept, 0 skipped\n"
            "HISTMOV: 36 to put back, 0 kept, 0 skipped\n"
            "dry run: nothing was written\n");
  EXPECT_EQ(dump_all(live.path()), before) << "a dry run wrote";

  const VrxRun put_back = restore("A02", night);
  EXPECT_EQ(put_back.exit_code, 0) << put_back.err;
  EXPECT_EQ(put_back.out,
            "TABEMAR: 0 put back, 1 kept, 0 skipped\n"
            "PRODUTO: 8 put back, 0 kept, 0 skipped\n"
            "HISTVAL: 24 put back, 0 kept, 0 skipped\n"
            "HISTMOV: 36 put back, 0 kept, 0 skipped\n");
  const auto restored = dump_all(live.path());
  // The live drive must equal `expected` exactly, A05 still deleted.
  EXPECT_EQ(restored, dump_all(expected.path()));
  EXPECT_THAT(check_all(live.path()), IsEmpty());

  // A second restore finds every record present and writes nothing, so running it again changes
  // nothing.
  const VrxRun again = restore("A02", night);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out,
            "TABEMAR: 0 put back, 1 kept, 0 skipped\n"
            "PRODUTO: 0 put back, 8 kept, 0 skipped\n"
            "HISTVAL: 0 put back, 24 kept, 0 skipped\n"
            "HISTMOV: 0 put back, 36 kept, 0 skipped\n");
  EXPECT_EQ(dump_all(live.path()), restored);
}

TEST_F(BackupRestore, OnlyTheMissingRecordsOfTheBrandAreWrittenAndPresentOnesAreKept) {
  // A brand with products of a neighbouring brand code around it, and a
  // brand record that is gone too.
  demo();
  const fs::path night = copies.path() / "night";
  ASSERT_EQ(backup(night).exit_code, 0);
  // The first product of A03 and its histories are back already; the rest
  // of the brand is not, and A04 was never touched.
  ASSERT_EQ(delete_brand(live, "A03"), 0);
  // The brand code sits at offset 88 of a PRODUTO record. This picks the backup's first A03
  // product, which is all 778 of its bytes.
  const std::string products = dump(night, "PRODUTO");
  std::string first_a03;
  for (std::size_t at = 0; at < products.size(); at += 778) {
    if (products.compare(at + 88, 3, "A03") == 0) {
      first_a03 = products.substr(at, 778);
      break;
    }
  }
  ASSERT_FALSE(first_a03.empty());
  // The record is fed to `vrx load` on standard input, so one of A03's eight products is present
  // again before the restore.
  ASSERT_EQ(live.vrx({"load", "PRODUTO"}, first_a03).exit_code, 0);
  const VrxRun r = restore("A03", night);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The product already loaded counts as kept and the other seven are written. Afterwards the live
  // PRODUTO must be byte for byte the backup's.
  EXPECT_THAT(r.out, HasSubstr("PRODUTO: 7 put back, 1 kept, 0 skipped\n"));
  EXPECT_EQ(dump(live.path(), "PRODUTO"), products);
  EXPECT_EQ(dump(live.path(), "HISTMOV"), dump(night, "HISTMOV"));
  EXPECT_EQ(dump(live.path(), "HISTVAL"), dump(night, "HISTVAL"));
}

TEST_F(BackupRestore, ARecordAnotherProgramHoldsIsSkippedWithItsHistoriesAndTheRestoreIsIncomplete) {
  demo();
  const fs::path night = copies.path() / "night";
  ASSERT_EQ(backup(night).exit_code, 0);
  // Product 000009 is A02's first (eight products a brand).
  const fs::path hold_input = live.path() / "hold";
  // The lock holder reads from a FIFO. Until the test closes its write end, the child sees no end
  // of input and keeps its lock.
  ASSERT_EQ(::mkfifo(hold_input.c_str(), 0600), 0);
  Child holder = start("vrx", {"lock", "PRODUTO", "000009"}, live.path(), hold_input,
                       live.path() / "lock.out");
  // Opening a FIFO for writing blocks until the child opens it for reading, so the child has
  // started once this returns.
  const int writer = ::open(hold_input.c_str(), O_WRONLY);  // the child opens its end
  // Waits at most 500 × 10 ms = 5 s for the holder to report "locked".
  for (int i = 0; i < 500 && read_bytes(live.path() / "lock.out").find("locked") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(read_bytes(live.path() / "lock.out"), HasSubstr("locked"));

  // The restore runs while 000009 is held. The holder is released only afterwards, by closing the
  // FIFO and reaping it.
  const VrxRun r = restore("A02", night);
  ::close(writer);
  finish(holder);
  EXPECT_EQ(r.exit_code, 1);
  // A02 was not deleted here, so seven products are kept, and the held one is skipped rather than
  // waited on.
  EXPECT_THAT(r.out, HasSubstr("PRODUTO: 0 put back, 7 kept, 1 skipped\n"));
  EXPECT_THAT(r.err, HasSubstr("vrx: PRODUTO: record 000009 is held by another program"));
  EXPECT_THAT(r.err, HasSubstr("incomplete"));
  // Its histories were not looked at: counted as skipped, not as kept.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("HISTVAL: 0 put back, [0-9]+ kept, [1-9][0-9]* skipped"));
}

TEST_F(BackupRestore, ABackupBesideAWriterHoldsAPrefixOfItsWritesAndChecksClean) {
  demo();
  // The writer: another program adding value-history records one at a time,
  // each in its own process and commit.
  constexpr int kWrites = 150;
  const fs::path records = live.path() / "records";
  fs::create_directory(records);
  std::string script = "set -e\n";
  for (int i = 0; i < kWrites; ++i) {
    char key[32];
    // Each writer key is "999999", an 8-digit index and seven zeros, 21 characters in all: i = 7
    // gives "999999000000070000000". The rest of the 121-byte record is 'w'.
    std::snprintf(key, sizeof key, "999999%08d0000000", i);
    std::ofstream(records / std::to_string(i), std::ios::binary)
        << std::string(key) << std::string(121 - 21, 'w');
    // One `vrx load` per record, each in its own process. `set -e` stops the script at the first
    // load that fails.
    script += std::string(VANTREXO_BINARY_DIR) + "/vrx load HISTVAL " +
              (records / std::to_string(i)).string() + "\n";
  }
  std::ofstream(live.path() / "writer.sh") << script;
  Child writer = start("/bin/sh", {(live.path() / "writer.sh").string()}, live.path(), {},
                       live.path() / "writer.out");
  int during = 0;
  // Takes backups, at most 200, for as long as the writer runs.
  for (int n = 0; n < 200 && running(writer); ++n) {
    const fs::path folder = copies.path() / std::to_string(n);
    const VrxRun taken = backup(folder);
    ASSERT_EQ(taken.exit_code, 0) << taken.err;
    const std::string histval = dump(folder, "HISTVAL");
    // The writer's records in the copy: the first k of them, nothing else.
    std::vector<int> written;
    for (std::size_t at = 0; at + 121 <= histval.size(); at += 121) {
      // Reads the 8-digit index from the writer's keys, in the order the dump lists them.
      if (histval.compare(at, 6, "999999") == 0) written.push_back(std::stoi(histval.substr(at + 6, 8)));
    }
    // The indices must run 0, 1, 2, ... with no gap. The copy may lack the writer's later records
    // but never hold one without every earlier one.
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], static_cast<int>(i));
    // Counts backups that caught the writer part-way, holding some of its records but not all 150.
    if (!written.empty() && written.size() < kWrites) ++during;
    EXPECT_THAT(check_all(folder), IsEmpty());
    fs::remove_all(folder);
  }
  EXPECT_EQ(finish(writer), 0) << read_bytes(live.path() / "writer.out");
  EXPECT_GT(during, 0) << "no backup was taken while the writer wrote";
  // The demo's 308 value-history records plus the writer's 150.
  EXPECT_EQ(dump(live.path(), "HISTVAL").size() / 121, 308u + kWrites);
}

TEST_F(BackupRestore, ABackupBesideADeletionByBrandHoldsNoHistoryWithoutItsProduct) {
  // A larger set, 1500 products over 2 brands, so the deletion runs long enough for backups to
  // overlap it.
  demo({"--brands", "2", "--products", "1500", "--value-history", "10", "--movement-history",
        "30"});
  Child deletion;
  delete_brand(live, "A01", &deletion);
  int taken = 0;
  // Backups are taken until the deletion ends, at most 100. `taken` counts every backup made.
  for (int n = 0; n < 100 && running(deletion); ++n, ++taken) {
    const fs::path folder = copies.path() / std::to_string(n);
    const VrxRun r = backup(folder);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // An orphan here would mean a history was copied after its product's record was gone.
    EXPECT_EQ(orphan(folder), "") << "backup " << n;
    fs::remove_all(folder);
  }
  EXPECT_EQ(finish(deletion), 0);
  EXPECT_GT(taken, 0);
}

TEST_F(BackupRestore, RestoresKilledPartWayLeaveNoOrphanAndARerunFinishes) {
  demo({"--brands", "2", "--products", "1500", "--value-history", "10", "--movement-history",
        "30"});
  const fs::path night = copies.path() / "night";
  ASSERT_EQ(backup(night).exit_code, 0);
  ASSERT_EQ(delete_brand(live, "A01"), 0);
  // HISTMOV with A01 deleted. A restore's state is judged against this and the backup's HISTMOV.
  const std::string deleted = dump(live.path(), "HISTMOV");

  int part_way = 0;
  // Each delay gives the next kill a different point in the restore, with each run starting from
  // what the last killed one left.
  for (int delay_ms : {30, 80, 150, 250, 400, 600}) {
    Child child = start("vrx", {"restore-brand", "A01", "--from", night.string()}, live.path(), {},
                        live.path() / "restore.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child.pid, SIGKILL);
    finish(child);
    SCOPED_TRACE("killed after " + std::to_string(delay_ms) + " ms");
    EXPECT_EQ(orphan(live.path()), "");
    EXPECT_THAT(check_all(live.path()), IsEmpty());
    const std::string now = dump(live.path(), "HISTMOV");
    // Counts kills that left HISTMOV neither as deleted nor as fully restored, landing mid-write.
    if (now != deleted && now != dump(night, "HISTMOV")) ++part_way;
  }
  EXPECT_GT(part_way, 0) << "no kill landed while the restore was writing";
  const VrxRun rerun = restore("A01", night);
  EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
  // Nothing else changed on the live drive since the backup, so a finished restore leaves it equal
  // to the backup.
  EXPECT_EQ(dump_all(live.path()), dump_all(night));
}

TEST_F(BackupRestore, ABackupThatFailsLeavesTheEarlierFilesUnderTheirNames) {
  demo();
  const fs::path night = copies.path() / "night";
  ASSERT_EQ(backup(night).exit_code, 0);
  // The HISTMOV of the first, good backup, whose bytes must survive the failed one.
  const fs::path old_histmov = map_catalogue_path(dravel::find_file("HISTMOV")->catalogue_path, night);
  const std::string before = read_bytes(old_histmov);
  // More movements than the file-size limit lets through: the copy of
  // HISTMOV fails as on a full disk.
  ASSERT_EQ(live.vrx({"demo", "--force", "--movement-history", "200"}).exit_code, 0);
  // Writes are capped at 1 << 20 bytes (1 MiB), which the larger HISTMOV cannot fit under.
  Child child = start("vrx", {"backup", "--force", night.string()}, live.path(), {},
                      live.path() / "backup.out", 1 << 20);
  // The failure is reported with exit code 1, and the earlier HISTMOV must keep its bytes.
  EXPECT_EQ(finish(child), 1);
  const std::string said = read_bytes(live.path() / "backup.out");
  EXPECT_THAT(said, HasSubstr("vrx: HISTMOV: "));
  EXPECT_EQ(read_bytes(old_histmov), before);
  // No file whose name contains ".partial" may be left in the backup's folder.
  for (const auto& entry : fs::directory_iterator(old_histmov.parent_path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST_F(BackupRestore, BadInputGetsAClearErrorAndChangesNothing) {
  demo();
  const fs::path night = copies.path() / "night";
  ASSERT_EQ(backup(night).exit_code, 0);
  const fs::path empty = copies.path() / "empty";
  fs::create_directory(empty);
  const fs::path damaged = copies.path() / "damaged";
  fs::copy(night, damaged, fs::copy_options::recursive);
  // PRODUTO in `damaged` is replaced by 5000 'x' bytes.
  std::ofstream(map_catalogue_path(dravel::find_file("PRODUTO")->catalogue_path, damaged),
                std::ios::binary | std::ios::trunc)
      << std::string(5000, 'x');
  const fs::path foreign = copies.path() / "foreign";
  fs::copy(night, foreign, fs::copy_options::recursive);
  // In `foreign`, HISTVAL is replaced by TABEMAR's file, so HISTVAL's name holds another file's
  // contents.
  fs::copy_file(map_catalogue_path(dravel::find_file("TABEMAR")->catalogue_path, night),
                map_catalogue_path(dravel::find_file("HISTVAL")->catalogue_path, foreign),
                fs::copy_options::overwrite_existing);

  const auto live_before = dump_all(live.path());
  const std::string night_produto =
      read_bytes(map_catalogue_path(dravel::find_file("PRODUTO")->catalogue_path, night));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // Argument errors exit with 2 and the other refusals with 1. Each must write nothing to standard
  // output.
  const std::vector<Case> cases = {
      {{"restore-brand", "A0001", "--from", night.string()}, 2, "is not a brand code"},
      {{"restore-brand", "", "--from", night.string()}, 2, "is not a brand code"},
      {{"restore-brand", "A01"}, 2, "--from"},
      {{"restore-brand", "A01", "--from", (copies.path() / "none").string()}, 1, "no such folder"},
      {{"restore-brand", "A01", "--from", empty.string()}, 1, "not a backup: no file"},
      {{"restore-brand", "Z99", "--from", night.string()}, 1,
       "vrx: brand \"Z99\" is not in the backup\n"},
      {{"restore-brand", "A01", "--from", damaged.string()}, 1,
       "vrx: PRODUTO: the backup's file"},
      {{"restore-brand", "A01", "--from", foreign.string()}, 1, "(status 39)"},
      {{"backup", night.string()}, 1, "holds data files already"},
      {{"backup", "--force", live.path().string()}, 1, "this is the drive being copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const VrxRun r = live.vrx(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // No case changed the live drive, and the backup without --force left the night's PRODUTO as it
  // was.
  EXPECT_EQ(dump_all(live.path()), live_before);
  EXPECT_EQ(read_bytes(map_catalogue_path(dravel::find_file("PRODUTO")->catalogue_path, night)),
            night_produto);
}

TEST(PostgresBackupRestore, ADatabaseIsBackedUpAsADriveAndABrandPutBackIntoIt) {
  VRX_REQUIRE_POSTGRES();
  vrx::testing::TestDatabase database;
  TempDrive scratch;
  const std::string conninfo = database.conninfo();
  // vrx finds the database in the environment, as the programs do.
  auto on_database = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "vrx");
    ::setenv("VANTREXO_DATABASE", conninfo.c_str(), 1);
    VrxRun r = TempDrive::run(args);
    ::unsetenv("VANTREXO_DATABASE");
    return r;
  };
  auto database_dumps = [&] {
    std::map<std::string, std::string> dumps;
    for (const char* name : kNames) dumps[name] = on_database({"dump", name}).out;
    return dumps;
  };
  // The demo set, made on a drive and loaded into the database's tables.
  ASSERT_EQ(scratch.vrx({"demo"}).exit_code, 0);
  // Each file is dumped from the drive in write order, then loaded into the database's table.
  for (const char* name : kNames) {
    const fs::path records = scratch.path() / name;
    std::ofstream(records, std::ios::binary)
        << scratch.vrx({"dump", name, "--write-order"}).out;
    const VrxRun loaded = on_database({"load", name, records.string()});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  }
  const fs::path night = scratch.path() / "night";
  const VrxRun taken = on_database({"backup", night.string()});
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  // The database's copy is checked as a drive: same checks and same dumps as the database itself.
  EXPECT_THAT(taken.out, HasSubstr("HISTMOV: 462 records copied in "));
  EXPECT_THAT(check_all(night), IsEmpty());
  const auto before = database_dumps();
  EXPECT_EQ(dump_all(night), before);

  const fs::path script = scratch.path() / "delete.script";
  std::ofstream(script) << "type A02\nkey 13\nkey 13\n";
  // The deletion runs against the database, whose connection string is passed to the child's
  // environment.
  Child deletion = start("dravel-script", {}, scratch.path(), script, scratch.path() / "out", 0,
                         conninfo);
  ASSERT_EQ(finish(deletion), 0) << read_bytes(scratch.path() / "out");
  ASSERT_NE(database_dumps(), before);

  const VrxRun put_back = on_database({"restore-brand", "A02", "--from", night.string()});
  EXPECT_EQ(put_back.exit_code, 0) << put_back.err;
  EXPECT_THAT(put_back.out, HasSubstr("HISTMOV: 36 put back, 0 kept, 0 skipped\n"));
  // Restoring A02 from the drive-shaped backup must return every table to its state before the
  // deletion.
  EXPECT_EQ(database_dumps(), before);
}

}  // namespace
}  // namespace vrx::tool
