// The backup of the six files and the restore of one brand, at full size,
// each beside another program that writes.
//
// Data set: the cascade benchmark's realistic layout (50 brands x 4,000
// products, 10 value-history and 30 movement-history records each: 8.2
// million records, about 3 GB), generated once into bench-cache/ (the same
// folder as cascade_bench's, so either makes it for both).
//
// - Backup/online_backup and Backup/vacuum_into: the six files copied, in
//   the order vrx backup copies them, from a fresh copy of the set, with
//   SQLite's online backup or with VACUUM INTO. Reported: records copied per
//   second, and the waits of the writer beside it (below).
// - RestoreBrand: `vrx restore-brand` of the middle brand (4,000 products +
//   40,000 + 120,000 history records = 164,000 records) as a child
//   process, into a fresh copy of the set from which dravel-script deleted
//   that brand (made once), from a backup of the set (made once). Reported:
//   records put back per second, and the writer's waits.
//
// The writer is this executable run again as another process
// (--single-writer): it deletes value-history records of other brands one
// at a time, each committed on its own, one every 5 ms, and times each
// delete and commit: the wait of a single write of another program.
// Reported: writer_p99_ms and writer_max_ms beside the run, and
// alone_p99_ms for the same writer alone for a second before it.
//
// Run with: backup_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/catalogue.h"
#include "bench/data_sets.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_snapshot.h"
#include "platform/files/sqlite_store.h"
#include "tools/vrx/data_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dravel::FileId;

constexpr std::size_t kBrands = 50;
constexpr std::size_t kMiddleBrand = kBrands / 2;
using bench::bench_cache;
using bench::kUser;
using bench::made_once;
using bench::records_per_brand;

// The cascade benchmark's realistic set.
vrx::tool::DataSetPlan realistic_set() {
  return bench::bench_data_set(kBrands, bench::Layout::realistic);
}

// Its generated drive, made once.
fs::path pristine() { return bench::pristine_drive(kBrands, bench::Layout::realistic); }

// A fresh copy of the data files of the drive `from` on the drive `to`.
void copy_fresh(const fs::path& from, const fs::path& to) {
  bench::copy_fresh(from / "VantrexoSistemica", to / "VantrexoSistemica");
}

// Runs a program, standard input from `input` (none when empty), standard
// output and error to `log`; its exit status, -1 when a signal ended it.
int run(const std::vector<std::string>& args, const fs::path& drive, const fs::path& log,
        const fs::path& input = {}) {
  std::string command =
      "VANTREXO_DRIVE='" + drive.string() + "' VANTREXO_USUARIO=" + kUser + " exec";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " > '" + log.string() + "' 2>&1 < '" +
             (input.empty() ? std::string("/dev/null") : input.string()) + "'";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

fs::path backup_of_pristine() {
  return made_once(bench_cache() / "backup-realistic-50", "backing up", [](const fs::path& folder) {
    const int status = run({std::string(VANTREXO_BINARY_DIR) + "/vrx", "backup", folder.string()},
                           pristine(), bench_cache() / "backup.log");
    return status == 0 ? std::string() : "vrx backup failed, see backup.log";
  });
}

fs::path without_middle_brand() {
  return made_once(bench_cache() / "realistic-50-without-its-middle-brand", "deleting a brand from",
                   [](const fs::path& folder) {
    copy_fresh(pristine(), folder);
    const fs::path script = bench_cache() / "delete-middle-brand.script";
    std::ofstream(script) << "type " << vrx::tool::brand_code(kMiddleBrand) << "\nkey 13\nkey 13\n";
    const int status = run({std::string(VANTREXO_BINARY_DIR) + "/dravel-script"}, folder,
                           bench_cache() / "delete.log", script);
    return status == 0 ? std::string() : "dravel-script failed, see delete.log";
  });
}

// The other program: this executable with --single-writer DRIVE OUT.
class Writer {
 public:
  Writer(const fs::path& drive, const fs::path& out) : out_(out) {
    std::error_code ignored;
    fs::remove(out_, ignored);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/proc/self/exe", "backup_bench", "--single-writer", drive.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Stops it; the waits of its writes, in milliseconds, sorted.
  std::vector<double> stop() {
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    std::vector<double> waits;
    std::ifstream in(out_);
    for (double w; in >> w;) waits.push_back(w);
    std::sort(waits.begin(), waits.end());
    return waits;
  }

 private:
  pid_t pid_ = -1;
  fs::path out_;
};

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

// The writer alone for a second, then beside `work`; counters set.
void beside_writer(benchmark::State& state, const fs::path& drive, const std::function<void()>& work,
                   double& p99, double& max, double& alone) {
  Writer lone(drive, bench_cache() / "writer-alone.txt");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<double> quiet = lone.stop();
  alone = std::max(alone, percentile(quiet, 0.99));
  Writer writer(drive, bench_cache() / "writer.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state.ResumeTiming();
  work();
  state.PauseTiming();
  const std::vector<double> waits = writer.stop();
  p99 = std::max(p99, percentile(waits, 0.99));
  max = std::max(max, waits.empty() ? -1 : waits.back());
}

void BM_Backup(benchmark::State& state, vrx::SnapshotMethod method) {
  const fs::path work = bench_cache() / "work-backup-source";
  const fs::path target = bench_cache() / "work-backup-target";
  const fs::path set = pristine();
  double p99 = 0, max = 0, alone = 0, seconds = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copy_fresh(set, work);
    fs::remove_all(target);
    records = 0;
    beside_writer(state, work, [&] {
      for (FileId id : {FileId::paramet, FileId::usuario, FileId::tabemar, FileId::produto,
                        FileId::histmov, FileId::histval}) {
        const vrx::FileDescription& d = dravel::describe(id);
        const fs::path to = vrx::map_catalogue_path(d.catalogue_path, target);
        fs::create_directories(to.parent_path());
        vrx::SnapshotOptions options;
        options.method = method;
        const auto before = Clock::now();
        vrx::Result<std::uint64_t> copied =
            vrx::snapshot_file(vrx::map_catalogue_path(d.catalogue_path, work), d, to, options);
        if (!copied.ok()) {
          state.SkipWithError(copied.status().message().c_str());
          return;
        }
        records += *copied;
        seconds += std::chrono::duration<double>(Clock::now() - before).count();
      }
    }, p99, max, alone);
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records) * state.iterations() / seconds);
  state.counters["writer_p99_ms"] = p99;
  state.counters["writer_max_ms"] = max;
  state.counters["alone_p99_ms"] = alone;
}
BENCHMARK_CAPTURE(BM_Backup, online_backup, vrx::SnapshotMethod::online_backup)
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Backup, vacuum_into, vrx::SnapshotMethod::vacuum_into)
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_RestoreBrand(benchmark::State& state) {
  const fs::path work = bench_cache() / "work-restore";
  const fs::path backup = backup_of_pristine();
  const fs::path deleted = without_middle_brand();
  const std::string brand = vrx::tool::brand_code(kMiddleBrand);
  double p99 = 0, max = 0, alone = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copy_fresh(deleted, work);
    int status = -1;
    beside_writer(state, work, [&] {
      const auto t0 = Clock::now();
      status = run({std::string(VANTREXO_BINARY_DIR) + "/vrx", "restore-brand", brand, "--from",
                    backup.string()},
                   work, bench_cache() / "restore.log");
      seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }, p99, max, alone);
    if (status != 0) state.SkipWithError("vrx restore-brand failed, see restore.log");
    state.ResumeTiming();
  }
  const double records = static_cast<double>(records_per_brand(realistic_set()));
  state.counters["records"] = records;
  state.counters["records_per_s"] = records * state.iterations() / seconds;
  state.counters["writer_p99_ms"] = p99;
  state.counters["writer_max_ms"] = max;
  state.counters["alone_p99_ms"] = alone;
}
BENCHMARK(BM_RestoreBrand)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

volatile sig_atomic_t stop_writing = 0;

// The other program's loop: value-history records of brands other than the
// middle one, deleted one at a time in key order, each committed; the wait
// of each delete and commit, in milliseconds, one a line into `out`.
int single_writer(const fs::path& drive, const fs::path& out) {
  ::signal(SIGTERM, [](int) { stop_writing = 1; });
  const vrx::tool::DataSetPlan plan = realistic_set();
  std::set<std::string> spared;
  for (std::size_t j = 0; j < plan.products_per_brand; ++j) {
    spared.insert(vrx::tool::product_code(kMiddleBrand, j, plan));
  }
  vrx::SqliteFileStore store(drive);
  vrx::OpenResult opened =
      store.open(dravel::describe(FileId::histval), vrx::OpenMode::input_output);
  if (!opened.status.ok()) return 1;
  vrx::IndexedFile& file = *opened.file;
  std::string area(dravel::describe(FileId::histval).record_length, '0');
  file.start(0, area);
  std::vector<double> waits;
  while (!stop_writing) {
    if (!file.read_next(area).ok()) break;
    if (spared.contains(area.substr(0, 6))) continue;
    file.unlock();
    const auto t0 = Clock::now();
    file.remove(area);
    file.commit();
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  file.close();
  std::ofstream o(out);
  for (double w : waits) o << w << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--single-writer") return single_writer(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
