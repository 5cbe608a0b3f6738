// The deletion of a whole brand through dravel-script, in a child process,
// stopped at every kind of moment: killed (SIGKILL) after the K-th engine
// operation or at a random time, a write or sync of SQLite's that fails, a
// file-size limit standing in for a full disk. After each, the files must
// hold: every file opens and passes the check; each file's deleted records
// are a prefix of that file's part of the run's order; no deleted product
// has a history record left; every surviving record is byte for byte what
// it was; no lock is left; and a second run finishes the job. A run that
// was not killed either shows the damaged file or deleted the whole brand.
//
// The kills and faults use dravel-script-hooked, the test build of the
// engine (see platform/files/test_hooks.h). VANTREXO_SOAK=1 runs every
// sweep over many more points (`make soak`).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "procs/test_files.h"

namespace dravel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFimLine =
    "msgbox 48 \"Fim da Elimina\xC3\xA7\xC3\xB5"
    "es !!!\" -> 1";
constexpr std::string_view kScript = "type B02\nkey 13\nkey 13\nclose\n";

bool soak() {
  const char* s = std::getenv("VANTREXO_SOAK");
  return s != nullptr && *s != '\0' && *s != '0';
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three brands; products of the brands interleaved by code, so that every
// product's histories lie between other brands' products' histories.
struct DataSet {
  std::vector<std::string> produto, histval, histmov;
  // The run's order for brand B02, per file.
  std::vector<std::string> produto_order, histval_order, histmov_order;
};

DataSet make_data(int products_per_brand, int max_values, int max_movements) {
  DataSet d;
  std::mt19937 random(12345);
  const char* brands[] = {"B01", "B02", "B03"};
  std::vector<std::pair<std::string, std::string>> b02;  // brand key, code
  for (int i = 0; i < 3 * products_per_brand; ++i) {
    char code[16], compl_marca[16];
    std::snprintf(code, sizeof code, "%06d", 100 + i);
    const char* brand = brands[i % 3];
    // Brand-key order differs from code order within the brand.
    std::snprintf(compl_marca, sizeof compl_marca, "%06d", static_cast<int>(random() % 50));
    d.produto.push_back(produto_record(code, brand, std::string("PRODUTO ") + code, compl_marca));
    const int values = static_cast<int>(random() % (max_values + 1));
    const int movements = static_cast<int>(random() % (max_movements + 1));
    std::vector<std::string> v, m;
    for (int n = 0; n < values; ++n) {
      char seq[24];
      std::snprintf(seq, sizeof seq, "%015d", 20200000 + n * 7);
      v.push_back(histval_record(code, seq));
    }
    for (int n = 0; n < movements; ++n) {
      char seq[24];
      std::snprintf(seq, sizeof seq, "%015d", 30000000 + n * 3);
      m.push_back(histmov_record(code, seq));
    }
    d.histval.insert(d.histval.end(), v.begin(), v.end());
    d.histmov.insert(d.histmov.end(), m.begin(), m.end());
    if (std::string(brand) == "B02") b02.emplace_back(std::string("B02") + compl_marca, code);
  }
  std::stable_sort(b02.begin(), b02.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [brand_key, code] : b02) {
    d.produto_order.push_back(code);
    for (const auto& r : d.histval) {
      if (r.compare(0, 6, code) == 0) d.histval_order.push_back(r.substr(0, 21));
    }
    for (const auto& r : d.histmov) {
      if (r.compare(0, 6, code) == 0) d.histmov_order.push_back(r.substr(0, 21));
    }
  }
  return d;
}

struct ChildRun {
  bool killed = false;
  int status = -1;
  std::string out;
};

class KillAndFault : public ::testing::Test {
 protected:
  void SetUp() override { use(make_data(5, 3, 4)); }

  // Makes `d` the data set: loaded once, then copied afresh for every run.
  void use(DataSet d) {
    data = std::move(d);
    std::error_code ignored;
    fs::remove_all(pristine.root(), ignored);
    pristine.load_standard("OPERADOR");
    pristine.load(FileId::tabemar,
                  {tabemar_record("B01", "MARCA UM"), tabemar_record("B02", "MARCA DOIS"),
                   tabemar_record("B03", "MARCA TRES")});
    pristine.load(FileId::produto, data.produto);
    pristine.load(FileId::histval, data.histval);
    pristine.load(FileId::histmov, data.histmov);
    reset();
  }

  void reset() {
    std::error_code ignored;
    fs::remove_all(drive.root(), ignored);
    fs::copy(pristine.root(), drive.root(), fs::copy_options::recursive);
  }

  // Runs the deletion of B02 in a child process. `env` adds variables;
  // `kill_after` kills the child at that time; `file_limit` caps the size of
  // files it writes (SIGXFSZ ignored, so writes fail with EFBIG).
  ChildRun run(bool hooked, const std::vector<std::string>& env = {},
               std::chrono::microseconds kill_after = {}, rlim_t file_limit = 0,
               const std::string& answers = "") {
    const fs::path script = drive.root() / "script.txt", out = drive.root() / "out.txt";
    std::ofstream(script, std::ios::binary) << answers << kScript;
    const std::string binary =
        std::string(VANTREXO_BINARY_DIR) + (hooked ? "/dravel-script-hooked" : "/dravel-script");
    std::vector<std::string> variables = {"VANTREXO_DRIVE=" + drive.root().string(),
                                          "VANTREXO_USUARIO=OPERADOR"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) variables.push_back(std::string(keep) + "=" + v);
    }
    variables.insert(variables.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int in_fd = ::open(script.c_str(), O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(null_fd, 2);
      if (file_limit != 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {file_limit, file_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
      ::execve(binary.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ChildRun r;
    if (kill_after.count() > 0) {
      std::this_thread::sleep_for(kill_after);
      ::kill(child, SIGKILL);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    r.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    return r;
  }

  // The state of the files after a stopped run; `what` names the stop.
  // Returns how many of B02's records are gone.
  std::size_t check_invariants(const std::string& what) {
    SCOPED_TRACE(what);
    vrx::SqliteFileStore store(drive.root());
    for (FileId f : kAllFiles) {
      vrx::OpenResult opened = store.open(describe(f), open_mode(f));
      EXPECT_EQ(opened.status.code(), "00") << describe(f).name;
      if (opened.file) opened.file->close();
      EXPECT_THAT(drive.check(f), ::testing::IsEmpty()) << describe(f).name;
      // No lock of the stopped run is left anywhere in the lock file.
      const fs::path lock_file = drive.path_of(f).string() + ".lck";
      const int fd = ::open(lock_file.c_str(), O_RDWR);
      if (fd >= 0) {
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
        EXPECT_EQ(probe.l_type, F_UNLCK) << describe(f).name << ": a lock is left";
        ::close(fd);
      }
    }
    std::size_t gone = 0;
    std::set<std::string> deleted_products;
    auto check_file_state = [&](FileId f, const std::vector<std::string>& original,
                                const std::vector<std::string>& order, std::size_t width) {
      std::map<std::string, std::string> before;
      for (const auto& r : original) before[r.substr(0, width)] = r;
      std::set<std::string> present;
      for (const auto& r : drive.dump(f)) {
        const std::string key = r.substr(0, width);
        present.insert(key);
        auto it = before.find(key);
        EXPECT_TRUE(it != before.end() && it->second == r)
            << describe(f).name << " " << key << " changed or appeared";
      }
      std::size_t missing = before.size() - present.size();
      gone += missing;
      // The deleted records are exactly the first `missing` of the run's order.
      ASSERT_LE(missing, order.size()) << describe(f).name << ": more deleted than the brand's";
      for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(present.count(order[i]) == 0, i < missing)
            << describe(f).name << " " << order[i] << " breaks the prefix (" << missing
            << " deleted)";
        if (f == FileId::produto && i < missing) deleted_products.insert(order[i]);
      }
    };
    check_file_state(FileId::produto, data.produto, data.produto_order, 6);
    check_file_state(FileId::histval, data.histval, data.histval_order, 21);
    check_file_state(FileId::histmov, data.histmov, data.histmov_order, 21);
    for (FileId f : {FileId::histval, FileId::histmov}) {
      for (const auto& k : drive.keys(f, 6)) {
        EXPECT_EQ(deleted_products.count(k), 0u)
            << describe(f).name << " keeps a record of deleted product " << k;
      }
    }
    return gone;
  }

  // A second, ordinary run deletes the rest of the brand and nothing else.
  void expect_second_run_finishes(const std::string& what) {
    SCOPED_TRACE(what);
    const ChildRun again = run(false);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("Danificado"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(kFimLine), std::string::npos) << again.out;
    EXPECT_EQ(check_invariants(what + ", run again"), total());
  }

  std::size_t total() const {
    return data.produto_order.size() + data.histval_order.size() + data.histmov_order.size();
  }

  // A run that ended on its own either showed the damaged file or deleted
  // the whole brand: no failure passes as success.
  void expect_complete_or_reported(const ChildRun& r, std::size_t gone, const std::string& what) {
    if (r.killed) return;
    const bool reported = r.out.find("Danificado !!! Erro.: ") != std::string::npos;
    EXPECT_TRUE(reported || gone == total())
        << what << ": only " << gone << " of " << total() << " deleted, and nothing shown:\n"
        << r.out;
    // A run that got to the deletion ends as every run does (a failure at
    // the start closes the form instead).
    if (r.out.find("caption Frm_Dsp") != std::string::npos) {
      EXPECT_NE(r.out.find(kFimLine), std::string::npos) << what << "\n" << r.out;
    }
  }

  // On a memory file system where there is one: the runs sync at close.
  static fs::path scratch() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  }
  TestDrive pristine{scratch()};
  TestDrive drive{scratch()};
  DataSet data;
};

// Killed after every engine operation of a small run in turn, then after
// sampled operations of a larger one, with the deadline falling often.
TEST_F(KillAndFault, KilledAfterAnyOperationTheFilesHoldAndASecondRunFinishes) {
  for (const bool large : {false, true}) {
    if (large) use(make_data(soak() ? 120 : 30, 6, 10));
    const std::vector<std::string> slow = {"VRX_OPERATION_DELAY_US=" +
                                           std::string(large ? "100" : "200")};
    std::vector<std::string> counting = slow;
    const fs::path count_file = drive.root() / "count.txt";
    counting.push_back("VRX_OPERATION_COUNT_FILE=" + count_file.string());
    run(true, counting);
    const long operations = std::stol(slurp(count_file));
    reset();
    const long step = large ? std::max(1L, operations / (soak() ? 300 : 15)) : 1;
    long points = 0, partial = 0;
    for (long k = 1; k <= operations; k += step) {
      std::vector<std::string> env = slow;
      env.push_back("VRX_KILL_AFTER_OPERATION=" + std::to_string(k));
      const ChildRun r = run(true, env);
      const std::string what = "killed after operation " + std::to_string(k);
      const std::size_t gone = check_invariants(what);
      if (!r.killed) {
        // The deadline's commits vary the count a little: this run ended
        // before its K-th operation, complete.
        EXPECT_EQ(gone, total()) << what;
        EXPECT_GT(k, operations - operations / 10 - 10) << what;
        break;
      }
      if (gone > 0 && gone < total()) ++partial;
      expect_second_run_finishes(what);
      ++points;
      reset();
      if (HasFailure()) return;
    }
    std::printf("[ kill sweep ] %s set: %ld operations, %ld kill points, %ld left part done\n",
                large ? "larger" : "small", operations, points, partial);
  }
}

TEST_F(KillAndFault, KilledAtRandomTimesTheFilesHoldAndASecondRunFinishes) {
  use(make_data(30, 6, 10));
  // Slowed down a little, so that the deadline's commits fall inside the run.
  const std::vector<std::string> slow = {"VRX_OPERATION_DELAY_US=50"};
  const auto began = std::chrono::steady_clock::now();
  run(true, slow);
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  reset();
  std::mt19937 random(777);
  const int tries = soak() ? 200 : 25;
  int killed = 0, partial = 0;
  for (int i = 0; i < tries; ++i) {
    const std::chrono::microseconds at(1 + random() % (duration.count() + 1));
    const ChildRun r = run(true, slow, at);
    const std::string what = "killed at " + std::to_string(at.count()) + " us";
    const std::size_t gone = check_invariants(what);
    expect_complete_or_reported(r, gone, what);
    killed += r.killed ? 1 : 0;
    if (gone > 0 && gone < total()) ++partial;
    expect_second_run_finishes(what);
    reset();
    if (HasFailure()) return;
  }
  std::printf("[ random kills ] %d tries over a %ld us run: %d killed, %d left part done\n", tries,
              static_cast<long>(duration.count()), killed, partial);
}

// The N-th write or sync of SQLite fails, N over the whole run.
TEST_F(KillAndFault, AFailingWriteOrSyncIsShownAndLosesNothingItShowed) {
  use(make_data(soak() ? 60 : 20, 4, 6));
  const std::vector<std::string> slow = {"VRX_OPERATION_DELAY_US=200"};
  std::vector<std::string> counting = slow;
  const fs::path count_file = drive.root() / "count.txt";
  counting.push_back("VRX_WRITE_COUNT_FILE=" + count_file.string());
  run(true, counting);
  const long writes = std::stol(slurp(count_file));
  reset();
  const long step = std::max(1L, writes / (soak() ? 400 : 40));
  long points = 0, shown = 0;
  for (long n = 1; n <= writes; n += step) {
    std::vector<std::string> env = slow;
    env.push_back("VRX_FAIL_WRITE=" + std::to_string(n));
    const ChildRun r = run(true, env);
    const std::string what = "write " + std::to_string(n) + " failed";
    ASSERT_FALSE(r.killed);
    EXPECT_EQ(r.status, 0) << what;
    const std::size_t gone = check_invariants(what);
    expect_complete_or_reported(r, gone, what);
    if (r.out.find("Danificado") != std::string::npos) ++shown;
    expect_second_run_finishes(what);
    ++points;
    reset();
    if (HasFailure()) return;
  }
  std::printf("[ write faults ] %ld writes and syncs, %ld fault points, %ld shown as damaged\n",
              writes, points, shown);
}

// A full disk: the files cannot grow past a limit.
TEST_F(KillAndFault, AFullDiskIsShownAndLosesNothingItShowed) {
  use(make_data(30, 6, 10));
  long points = 0, shown = 0;
  for (rlim_t kib : {24, 40, 48, 64, 80, 96, 128, 160, 192, 256}) {
    const ChildRun r = run(true, {}, {}, kib * 1024);
    const std::string what = "files limited to " + std::to_string(kib) + " KiB";
    ASSERT_FALSE(r.killed);
    EXPECT_EQ(r.status, 0) << what;
    const std::size_t gone = check_invariants(what);
    expect_complete_or_reported(r, gone, what);
    if (r.out.find("Danificado") != std::string::npos) ++shown;
    expect_second_run_finishes(what);
    ++points;
    reset();
    if (HasFailure()) return;
  }
  std::printf("[ full disk ] %ld limits, %ld shown as damaged\n", points, shown);
}

// Other programs at work meanwhile, each in its own process: one locks and
// releases random records of the brand, one writes records of other brands
// and other products' histories, one record at a time, timing each write.
class OtherPrograms : public KillAndFault {
 protected:
  // A process that runs `step` until the parent closes the pipe; `finish`
  // then writes what it found out.
  template <typename Step, typename Finish>
  std::pair<pid_t, int> start(Step step, Finish finish) {
    int stop[2];
    EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      char byte;
      while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) step();
      finish();
      ::_exit(0);
    }
    ::close(stop[0]);
    return {child, stop[1]};
  }
  // Stops them all (each holds the others' pipes from its fork).
  static void stop(const std::vector<std::pair<pid_t, int>>& children) {
    for (const auto& child : children) ::close(child.second);
    for (const auto& child : children) {
      int status = 0;
      ::waitpid(child.first, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  // How many of the brand's records are gone.
  std::size_t gone_now() {
    std::size_t gone = 0;
    for (FileId f : {FileId::produto, FileId::histval, FileId::histmov}) {
      const auto& order = f == FileId::produto   ? data.produto_order
                          : f == FileId::histval ? data.histval_order
                                                 : data.histmov_order;
      std::set<std::string> present;
      for (const auto& k : drive.keys(f, f == FileId::produto ? 6 : 21)) present.insert(k);
      for (const auto& k : order) gone += present.count(k) == 0 ? 1 : 0;
    }
    return gone;
  }

  static std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST_F(OtherPrograms, LockerAndWriterMeanwhile) {
  use(make_data(soak() ? 1500 : 500, 6, 10));
  std::vector<double> latencies_ms;
  int rounds = 0;
  for (const bool yes : {true, false, true}) {
    SCOPED_TRACE(yes ? "answering Yes" : "answering No");
    const fs::path locked_log = pristine.root() / "locked.txt";
    const fs::path written_log = pristine.root() / "written.txt";
    const fs::path latency_log = pristine.root() / "latency.txt";
    ++rounds;

    // The locker: holds a random record of the brand for up to 2 ms.
    auto locker = start(
        [&, random = std::mt19937(rounds), store = vrx::SqliteFileStore(drive.root())]() mutable {
          const int which = static_cast<int>(random() % 3);
          const FileId f =
              which == 0 ? FileId::produto : (which == 1 ? FileId::histval : FileId::histmov);
          const auto& order = which == 0 ? data.produto_order
                                         : (which == 1 ? data.histval_order : data.histmov_order);
          if (order.empty()) return;
          const std::string key = order[random() % order.size()];
          vrx::OpenResult opened = store.open(describe(f), vrx::OpenMode::input_output);
          if (!opened.file) return;
          std::string area(describe(f).record_length, ' ');
          area.replace(0, key.size(), key);
          if (opened.file->read(area).ok()) {
            std::ofstream(locked_log, std::ios::app) << key << "\n";
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
          }
          opened.file->close();
        },
        [] {});

    // The writer: one record a time, products of B01 and histories of B01's
    // and B03's products, each write timed.
    auto writer = start(
        [&, n = 0, random = std::mt19937(100 + rounds)]() mutable {
          ++n;
          FileId f;
          std::string record;
          char code[16], seq[24];
          const int kind = static_cast<int>(random() % 3);
          if (kind == 0) {
            std::snprintf(code, sizeof code, "9%02d%03d", rounds, n % 1000);
            f = FileId::produto;
            record = produto_record(code, "B01", "ESCRITO AGORA", "000077");
          } else {
            // A history of a product of B01 (100, 103, ...) or B03 (102, 105, ...).
            std::snprintf(code, sizeof code, "%06d",
                          100 + 3 * static_cast<int>(random() % 20) + (kind == 1 ? 0 : 2));
            std::snprintf(seq, sizeof seq, "9%02d%012d", rounds, n);
            f = kind == 1 ? FileId::histval : FileId::histmov;
            record = kind == 1 ? histval_record(code, seq) : histmov_record(code, seq);
          }
          std::istringstream in(record);
          const auto began = std::chrono::steady_clock::now();
          const vrx::Status r =
              vrx::SqliteFileAdmin(drive.root()).load(describe(f), in).status();
          const double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                  .count();
          if (r.ok()) {
            std::ofstream(written_log, std::ios::app)
                << static_cast<int>(f) << " " << record.substr(0, 21) << "\n";
            std::ofstream(latency_log, std::ios::app) << ms << "\n";
          } else {
            std::ofstream(latency_log, std::ios::app) << "failed " << r.message() << "\n";
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [] {});

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Yes is answered as often as asked: a record the locker holds for 2 ms
    // is asked about again at once, and a fast run asks hundreds of times.
    std::string answers;
    for (int line = 0; line < 40; ++line) {
      answers += "answer";
      for (int i = 0; i < 500; ++i) answers += yes ? " 6" : " 7";
      answers += "\n";
    }
    const ChildRun r = run(false, {}, {}, 0, answers);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop({locker, writer});
    std::size_t prompts = 0;
    for (std::size_t at = 0; (at = r.out.find("msgbox 36", at)) != std::string::npos; ++at) {
      ++prompts;
    }
    std::set<std::string> locked;
    for (const auto& l : lines_of(locked_log)) locked.insert(l);
    for (const auto& l : lines_of(latency_log)) {
      ASSERT_FALSE(l.starts_with("failed")) << l;
      latencies_ms.push_back(std::stod(l));
    }
    EXPECT_NE(r.out.find(kFimLine), std::string::npos) << r.out;

    // Whatever the writer wrote is there, byte for byte.
    std::map<int, std::set<std::string>> written;
    for (const auto& l : lines_of(written_log)) {
      written[std::stoi(l.substr(0, 1))].insert(l.substr(2));
    }
    for (const auto& [f, keys] : written) {
      std::set<std::string> present;
      const std::size_t width = static_cast<FileId>(f) == FileId::produto ? 6 : 21;
      for (const auto& k : drive.keys(static_cast<FileId>(f), width)) present.insert(k);
      for (const auto& k : keys) {
        EXPECT_EQ(present.count(k.substr(0, width)), 1u) << "written and lost: " << k;
      }
    }
    // The brand's records that are left: after Yes only records the locker
    // held (refused between Unlock and Delete); after No, besides those, a
    // tail of each file's order. Other brands' records are untouched.
    auto check = [&](FileId f, const std::vector<std::string>& original,
                     const std::vector<std::string>& order, std::size_t width) {
      std::set<std::string> present;
      for (const auto& k : drive.keys(f, width)) present.insert(k);
      std::set<std::string> of_brand(order.begin(), order.end());
      for (const auto& rec : original) {
        const std::string k = rec.substr(0, width);
        if (of_brand.count(k) == 0) {
          EXPECT_EQ(present.count(k), 1u) << "lost: " << k;
        }
      }
      std::size_t last_deleted = 0;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (present.count(order[i]) == 0) last_deleted = i + 1;
      }
      const std::size_t must_be_gone = yes ? order.size() : last_deleted;
      for (std::size_t i = 0; i < must_be_gone; ++i) {
        if (present.count(order[i]) != 0) {
          EXPECT_EQ(locked.count(order[i]), 1u)
              << describe(f).name << " " << order[i] << " left, never locked by the locker";
        }
      }
    };
    check(FileId::produto, data.produto, data.produto_order, 6);
    check(FileId::histval, data.histval, data.histval_order, 21);
    check(FileId::histmov, data.histmov, data.histmov_order, 21);
    std::printf(
        "[ other programs ] %s: %zu prompts, %zu records locked by the locker, %zu of %zu "
        "of the brand's records left\n",
        yes ? "Yes" : "No", prompts, locked.size(), total() - gone_now(), total());
    fs::remove(locked_log);
    fs::remove(written_log);
    fs::remove(latency_log);
    reset();
  }
  ASSERT_FALSE(latencies_ms.empty());
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    return latencies_ms[static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size() - 1))];
  };
  std::printf(
      "[ other writer ] %zu single-record writes: median %.2f ms, 90%% %.2f ms, 99%% %.2f ms, "
      "max %.2f ms\n",
      latencies_ms.size(), at(0.5), at(0.9), at(0.99), latencies_ms.back());
  // The figures are reported, not asserted (a loaded or instrumented build
  // would make a time limit flaky); what is asserted above is that no write
  // waited out the busy timeout and failed, and that none was lost.
}

}  // namespace
}  // namespace dravel::testing
