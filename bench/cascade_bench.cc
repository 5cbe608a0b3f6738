// The deletion by brand at full size, and the two short commands around it.
//
// Data set: 50 brands x 4,000 products, each product with 10 value-history
// and 30 movement-history records (8.2 million records, about 3 GB). It is
// generated once into bench-cache/ under the build folder and copied afresh
// for every run, so each run starts from the same pristine files.
//
// Three layouts of the same records:
// - realistic (the figure to go by): files as a shop has them after years of
//   use. HISTMOV's key 1 is by date (date, kind, document, product), so a
//   product's movements are scattered over that whole index; the product
//   codes go round the brands, so one brand's products and their histories
//   are scattered over the primary keys of PRODUTO, HISTVAL and HISTMOV; and
//   every 10th product of a brand has the brand key of the one before it.
//   The history files were loaded product by product (from a dump by key).
// - day_by_day: realistic, but the history records were written day by day,
//   as the shop's other programs add them, so a product's records also lie
//   far apart in the file itself (our engine keeps records in write order;
//   the reference keeps them in primary-key order whatever the write order).
// - day_by_day_key_order: the same files after `vrx rebuild --key-order` of
//   HISTVAL and HISTMOV (done once, cached), which puts them back in
//   primary-key order.
// - favourable: key 1 by product, each brand one run of product codes, no
//   repeated brand key. Every file is touched in one narrow stretch.
//
// - Exclui.../realistic/50 and .../favourable/50: the whole "EXCLUI" of one
//   brand (4,000 products + 40,000 + 120,000
//   history records = 164,000 records) run by the dravel-script executable as
//   a child process, timed from the brand lookup that opens the deletion to
//   its final message box, as seen on the transcript. No other program holds
//   a record, so the locked-record prompt never fires. Reported: records
//   deleted per second, the child's peak resident memory (VmHWM), and the
//   same deletion done with set-based DELETEs in one SQLite transaction on
//   another copy of the same files, with the ratio of the two times.
//   .../5 does the same on a set of 5 brands (a tenth of the size): the
//   rate and the peak memory should not depend on the size of the files.
//   close_s is the time from the final message box to the child's exit,
//   when the files are closed and their logs checkpointed; process_s is the
//   child's whole life. checkpoint_s is the time the engine's checkpointing
//   thread spent, beside the deletion; checkpoint_wait_s the time commits
//   waited for it because a log was full. The set-based deletion must leave exactly the same
//   records as the cascade (compared key by key in the three files).
//   Then the reference (bench/isam_reference.h): the same cascade by an ISAM
//   engine on Berkeley DB B-trees, with record locks, no log and no fsync, on
//   a copy of the same records converted once into its files (cached beside
//   the generated set, "-isam"). isam_s is its deletion, isam_close_s the
//   writing back of its dirty pages and its close; cascade_over_isam and
//   process_over_isam compare our deletion and our whole process with it. It
//   must delete the same records as the cascade (counted, and its remaining
//   keys compared). Then the same reference made as durable as our engine
//   (Berkeley DB's log and transactions: commit groups of 256 records or
//   20 ms, the log written at each commit without a sync, checkpoints that
//   sync on a thread of their own), on another fresh copy: isam_logged_s,
//   isam_logged_close_s (its last checkpoint and close), cascade_over_isam_logged
//   and process_over_isam_logged. --no_isam_reference leaves both out; a
//   build without Berkeley DB has no reference.
// - ExcluiBesideAReader: the realistic layout's deletion alone and beside
//   another program's read transaction on HISTMOV (the sqlite3 shell),
//   which must not stall it.
// - ExcluiOnPostgres/realistic/50 and /5: the same deletion on a PostgreSQL
//   server of the benchmark's own, beside the SQLite engine's in the same
//   run (described with it below).
// - Abrar: the form-opened event (all six files opened and checked), and
//   Lermar: one brand lookup on leaving the brand field; both in-process,
//   through the program's routing entry with the scripted runtime as its
//   form services.
//
// Run with: cascade_bench [--benchmark_repetitions=N] [--no_isam_reference]
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "bench/cascade_support.h"
#include "bench/data_sets.h"
#include "bench/pg_bench_server.h"
#ifdef VANTREXO_ISAM_REFERENCE
#include "bench/isam_reference.h"
#endif
#include "common/form_ids.h"
#include "data/catalogue.h"
#include "form/form_description.h"
#include "platform/files/engine_test_support.h"
#include "platform/files/pg_table.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"
#include "platform/script/script_runtime.h"
#include "platform/shared_areas.h"
#include "tools/vrx/data_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::ChildRun;
using bench::copy_fresh;
using bench::copy_pristine;
using bench::count_all;
using bench::kUser;
using bench::Layout;
using bench::layout_name;
using bench::made_once;
using bench::pristine_drive;
using bench::records_per_brand;
using bench::file_path;
using bench::remaining_keys;
using bench::run_dravel_script;
using dravel::FileId;
using bench::bench_data_set;

constexpr std::size_t kBrands = 50;

// The brand deleted: one in the middle of the file.
std::size_t middle_brand(std::size_t brands) { return brands / 2; }

void exec_or_die(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::cerr << "sqlite: " << (message ? message : "?") << " in: " << sql << std::endl;
    sqlite3_free(message);
    std::abort();
  }
}

struct SetBasedRun {
  double seconds = 0;        // the DELETEs and their commit
  double close_seconds = 0;  // closing the connection, which checkpoints the logs
};

// The same deletion with set-based DELETEs in one transaction over the three
// files (attached to one connection).
SetBasedRun set_based_delete(const fs::path& drive, const std::string& brand) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file_path(drive, FileId::produto).c_str(), &db) != SQLITE_OK) std::abort();
  const std::string attach = "ATTACH '" + file_path(drive, FileId::histval).string() +
                             "' AS hv; ATTACH '" + file_path(drive, FileId::histmov).string() +
                             "' AS hm;";
  exec_or_die(db, attach.c_str());
  // The same settings as the engine's own connections.
  exec_or_die(db,
              "PRAGMA main.synchronous = NORMAL; PRAGMA hv.synchronous = NORMAL; "
              "PRAGMA hm.synchronous = NORMAL; PRAGMA main.secure_delete = FAST; "
              "PRAGMA hv.secure_delete = FAST; PRAGMA hm.secure_delete = FAST; "
              "PRAGMA wal_autocheckpoint = 8192;");

  const auto t0 = Clock::now();
  exec_or_die(db, "BEGIN");
  // The brand's products on the brand key (PRO-CODIMAR + PRO-COMPL-MARCA),
  // from brand + "000000" to the next brand, whatever their codes and however
  // many share one complement, and the history range of each one's code.
  sqlite3_stmt* doomed = nullptr;
  if (sqlite3_prepare_v2(db,
                         "CREATE TEMP TABLE doomed AS "
                         "SELECT CAST(substr(k0, 1, 6) || '000000000000000' AS BLOB) AS lo, "
                         "CAST(substr(k0, 1, 6) || ':' AS BLOB) AS hi, seq "
                         "FROM main.records WHERE k4 >= ?1 AND k4 < ?2",
                         -1, &doomed, nullptr) != SQLITE_OK) {
    std::abort();
  }
  const std::string lo = brand + "000000";
  std::string hi = brand;
  hi.back() = static_cast<char>(hi.back() + 1);
  sqlite3_bind_blob(doomed, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(doomed, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(doomed) != SQLITE_DONE) std::abort();
  sqlite3_finalize(doomed);
  exec_or_die(db,
              "DELETE FROM hv.records WHERE seq IN (SELECT h.seq FROM temp.doomed d "
              "JOIN hv.records h ON h.k0 >= d.lo AND h.k0 < d.hi)");
  exec_or_die(db,
              "DELETE FROM hm.records WHERE seq IN (SELECT h.seq FROM temp.doomed d "
              "JOIN hm.records h ON h.k0 >= d.lo AND h.k0 < d.hi)");
  exec_or_die(db, "DELETE FROM main.records WHERE seq IN (SELECT seq FROM temp.doomed)");
  exec_or_die(db, "COMMIT");
  const auto t1 = Clock::now();
  if (sqlite3_close(db) != SQLITE_OK) std::abort();
  return {std::chrono::duration<double>(t1 - t0).count(),
          std::chrono::duration<double>(Clock::now() - t1).count()};
}

// The reference is run beside the cascade unless switched off.
bool run_isam_reference = true;

#ifdef VANTREXO_ISAM_REFERENCE
// The generated set converted into the reference's files.
fs::path pristine_isam(std::size_t brands, Layout layout) {
  // The reference keeps its records in key order whatever order ours were
  // written in: the rebuilt day-by-day set converts to the same files.
  if (layout == Layout::day_by_day_key_order) layout = Layout::day_by_day;
  const fs::path drive = pristine_drive(brands, layout);
  fs::path folder = drive;
  folder += "-isam";
  return made_once(folder, "converting",
                   [&](const fs::path& to) { return bench::convert_to_isam(drive, to); });
}

// A fresh copy of the reference's files at `to`.
void copy_pristine_isam(std::size_t brands, Layout layout, const fs::path& to) {
  copy_fresh(pristine_isam(brands, layout), to);
}
#endif

// Argument: the number of brands in the files; the brand deleted always has
// 164,000 records, so a smaller set shows what the file size changes.
void BM_ExcluiThroughDravelScript(benchmark::State& state, Layout layout) {
  const auto brands = static_cast<std::size_t>(state.range(0));
  const vrx::tool::DataSetPlan data_set = bench_data_set(brands, layout);
  const std::string brand = vrx::tool::brand_code(middle_brand(brands));
  const fs::path cascade_drive = bench::bench_cache() / "work-cascade";
  const fs::path set_drive = bench::bench_cache() / "work-set-based";
  [[maybe_unused]] const fs::path isam_folder = bench::bench_cache() / "work-isam";
  const std::string script = "type " + brand + "\nkey 13\nkey 13\n";
  const auto expected = static_cast<std::int64_t>(records_per_brand(data_set));

  double cascade = 0, set_based = 0, total = 0, close = 0, set_based_close = 0;
  double checkpoints = 0, checkpoint_waits = 0;
  // The reference's deletion and close, without and with its log.
  struct ReferenceTotals {
    double deletion = 0, close = 0;
  };
  std::array<ReferenceTotals, 2> references{};  // by IsamLogging: none, logged
  long peak_kib = 0;
  for (auto _ : state) {
    copy_pristine(brands, layout, cascade_drive);
    const std::int64_t before = count_all(cascade_drive);
    const ChildRun run = run_dravel_script(cascade_drive, script, kUser);
    if (!run.failure.empty() || run.status != 0) {
      state.SkipWithError((run.failure + " (exit " + std::to_string(run.status) + ")").c_str());
      return;
    }
    const std::int64_t deleted = before - count_all(cascade_drive);
    if (deleted != expected || run.prompts != 0 || run.products != data_set.products_per_brand) {
      state.SkipWithError(("deleted " + std::to_string(deleted) + " records (" +
                           std::to_string(run.products) + " products shown), expected " +
                           std::to_string(expected))
                              .c_str());
      return;
    }
    state.SetIterationTime(run.cascade_seconds);
    cascade += run.cascade_seconds;
    close += run.close_seconds;
    total += run.total_seconds;
    checkpoints += run.checkpoint_seconds;
    checkpoint_waits += run.checkpoint_wait_seconds;
    peak_kib = std::max(peak_kib, run.peak_kib);

    // The same deletion, set-based, on another copy of the same files.
    copy_pristine(brands, layout, set_drive);
    const SetBasedRun floor = set_based_delete(set_drive, brand);
    set_based += floor.seconds;
    set_based_close += floor.close_seconds;
    const std::uint64_t cascade_keys = remaining_keys(cascade_drive);
    if (remaining_keys(set_drive) != cascade_keys) {
      state.SkipWithError("the set-based delete did not delete the same records");
      return;
    }

#ifdef VANTREXO_ISAM_REFERENCE
    // The reference, without and with its log, each on a fresh copy of its
    // files.
    for (const bench::IsamLogging logging :
         {bench::IsamLogging::none, bench::IsamLogging::logged}) {
      if (!run_isam_reference) break;
      const std::string which =
          logging == bench::IsamLogging::none ? "the reference" : "the logged reference";
      copy_pristine_isam(brands, layout, isam_folder);
      const bench::IsamRun reference = bench::run_isam_cascade(isam_folder, brand, logging);
      if (!reference.failure.empty()) {
        state.SkipWithError((which + " failed: " + reference.failure).c_str());
        return;
      }
      std::string failure;
      const std::optional<std::uint64_t> isam_keys =
          bench::isam_remaining_keys(isam_folder, failure);
      if (static_cast<std::int64_t>(reference.records_deleted) != expected ||
          isam_keys != cascade_keys) {
        state.SkipWithError((which + " deleted " + std::to_string(reference.records_deleted) +
                             " records, not the same as the cascade " + failure)
                                .c_str());
        return;
      }
      ReferenceTotals& totals = references[static_cast<std::size_t>(logging)];
      totals.deletion += reference.cascade_seconds;
      totals.close += reference.close_seconds;
    }
#endif
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["records_deleted"] = static_cast<double>(expected);
  state.counters["records_per_s"] = static_cast<double>(expected) * n / cascade;
  state.counters["cascade_s"] = cascade / n;
  state.counters["close_s"] = close / n;
  state.counters["checkpoint_s"] = checkpoints / n;
  state.counters["checkpoint_wait_s"] = checkpoint_waits / n;
  state.counters["process_s"] = total / n;
  state.counters["set_based_s"] = set_based / n;
  state.counters["set_based_close_s"] = set_based_close / n;
  state.counters["set_based_over_cascade"] = set_based / cascade;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  for (const auto& [totals, suffix] : {std::pair{references[0], ""}, {references[1], "_logged"}}) {
    if (totals.deletion <= 0) continue;
    const std::string isam = std::string("isam") + suffix;
    state.counters[isam + "_s"] = totals.deletion / n;
    state.counters[isam + "_close_s"] = totals.close / n;
    state.counters["cascade_over_" + isam] = cascade / totals.deletion;
    state.counters["process_over_" + isam] = total / (totals.deletion + totals.close);
  }
  fs::remove_all(cascade_drive);
  fs::remove_all(set_drive);
  fs::remove_all(isam_folder);
}
// Each run is one deletion, timed by the run itself.
void one_timed_deletion(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

// The deletion of the realistic layout's brand alone (reader:0) and beside
// another program's read transaction on HISTMOV (reader:1): the sqlite3
// shell, in a process of its own, inside BEGIN from before the deletion
// until after it, as an administrator's shell left open would be. A reader
// must not stall the deletion: both take about the same time. histmov_log_MiB
// is HISTMOV's log after the run, the reader still there: it grew instead.
void BM_ExcluiBesideAReader(benchmark::State& state) {
  const bool beside_a_reader = state.range(0) != 0;
  const vrx::tool::DataSetPlan data_set = bench_data_set(kBrands, Layout::realistic);
  const std::string script =
      "type " + vrx::tool::brand_code(middle_brand(kBrands)) + "\nkey 13\nkey 13\n";
  const fs::path drive = bench::bench_cache() / "work-beside-a-reader";
  const fs::path log = file_path(drive, FileId::histmov).string() + "-wal";
  double cascade = 0, checkpoint_waits = 0, log_bytes = 0;
  for (auto _ : state) {
    copy_pristine(kBrands, Layout::realistic, drive);
    std::optional<vrx::testing::ShellReader> reader;
    if (beside_a_reader && !reader.emplace(file_path(drive, FileId::histmov)).reading()) {
      state.SkipWithError("no sqlite3 shell to hold a read transaction (make deps installs it)");
      return;
    }
    const ChildRun run = run_dravel_script(drive, script, kUser);
    if (!run.failure.empty() || run.status != 0 || run.products != data_set.products_per_brand) {
      state.SkipWithError((run.failure + " (exit " + std::to_string(run.status) + ")").c_str());
      return;
    }
    state.SetIterationTime(run.cascade_seconds);
    cascade += run.cascade_seconds;
    checkpoint_waits += run.checkpoint_wait_seconds;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(log, ec);
    log_bytes += ec ? 0 : static_cast<double>(size);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cascade_s"] = cascade / n;
  state.counters["checkpoint_wait_s"] = checkpoint_waits / n;
  state.counters["histmov_log_MiB"] = log_bytes / n / (1 << 20);
  fs::remove_all(drive);
}
BENCHMARK(BM_ExcluiBesideAReader)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(3)
    ->Apply(one_timed_deletion);

// The realistic layout is the figure to go by: three runs each, for a
// median, as single runs of a deletion vary by a fifth on the 2-core machine.
BENCHMARK_CAPTURE(BM_ExcluiThroughDravelScript, realistic, Layout::realistic)
    ->Arg(kBrands)
    ->Arg(5)
    ->Repetitions(3)
    ->Apply(one_timed_deletion);
BENCHMARK_CAPTURE(BM_ExcluiThroughDravelScript, day_by_day, Layout::day_by_day)
    ->Arg(kBrands)
    ->Repetitions(3)
    ->Apply(one_timed_deletion);
BENCHMARK_CAPTURE(BM_ExcluiThroughDravelScript, day_by_day_key_order, Layout::day_by_day_key_order)
    ->Arg(kBrands)
    ->Repetitions(3)
    ->Apply(one_timed_deletion);
BENCHMARK_CAPTURE(BM_ExcluiThroughDravelScript, favourable, Layout::favourable)
    ->Arg(kBrands)
    ->Arg(5)
    ->Apply(one_timed_deletion);

// --- The same deletion on a PostgreSQL server ---
//
// ExcluiOnPostgres/realistic/50 and /5: the whole "EXCLUI" of the same brand
// as Exclui.../realistic, by dravel-script with VANTREXO_DATABASE, on the
// tables of a database of a PostgreSQL server of the benchmark's own
// (bench/pg_bench_server.h: fsync on, the defaults otherwise), reached over
// TCP loopback, interleaved with the SQLite engine on the same records: each
// run deletes the brand from a fresh copy of the SQLite files, then twice on
// the server, from a fresh copy of the layout's template database each time
// (CREATE DATABASE ... TEMPLATE ... STRATEGY FILE_COPY): first with
// dravel-script and the server pinned to CPU 0 (as `taskset -c 0` does; the
// figure to go by, since a round trip between the two cores of the
// development machine costs about ten times one on a core), then on every
// CPU. The templates are loaded once from the SQLite files, in the order
// their records were written, and kept with the server's cluster in
// bench-cache/pg-server.
//
// Reported (pinned unless named unpinned): records_per_s and cascade_s (from
// the transcript, as for the SQLite engine); the SQLite engine's cascade_s in
// the same run and the ratio over_sqlite; round trips per deleted record,
// with and without the commits (the engine's count over dravel-script's whole
// life, opening and brand lookup included); where the time goes: wait_s (the
// client waiting for the server), wait_us a round trip, client_cpu_s and
// server_cpu_s during the deletion, commits, and the WAL written during it
// (wal_MiB, wal_records, wal_fpi: full-page images); lan_s, the projection to
// a LAN whose round trips take 0.25 ms (cascade_s + round trips x 0.25 ms);
// peak_MiB, dravel-script's peak resident memory (VmHWM), the most of all
// runs, and sqlite_peak_MiB the SQLite run's, for comparison.

constexpr double kLanRoundTripSeconds = 0.25e-3;

bench::PgBenchServer* pg_server(std::string& failure) {
  static std::string why;
  static const std::unique_ptr<bench::PgBenchServer> server =
      bench::PgBenchServer::start(bench::bench_cache() / "pg-server", why);
  failure = why;
  return server.get();
}

std::string template_name(std::size_t brands, Layout layout) {
  return "vrx_bench_" + std::string(layout_name(layout)) + "_" + std::to_string(brands) + "_v" +
         std::to_string(vrx::tool::kGeneratorVersion) + "_t" +
         std::to_string(vrx::pg::kTableFormatVersion);
}

cpu_set_t cpus(bool pinned) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < (pinned ? 1 : online); ++cpu) CPU_SET(static_cast<int>(cpu), &set);
  return set;
}

// What is measured of the server and of dravel-script at either end of the
// deletion.
struct Snapshot {
  double client_cpu = 0, server_cpu = 0;
  std::optional<bench::WalFigures> wal;
};

Snapshot snapshot(const bench::PgBenchServer& server, pid_t client) {
  Snapshot s;
  s.client_cpu = bench::process_cpu_seconds(client);
  s.server_cpu = server.cpu_seconds();
  s.wal = server.wal();
  return s;
}

struct PgRun {
  bench::ChildRun child;
  double client_cpu_seconds = 0;  // during the deletion
  double server_cpu_seconds = 0;
  bench::WalFigures wal;
  std::int64_t deleted = 0;
  std::string failure;
};

// One deletion of `brand` by dravel-script on a fresh copy of `template_database`.
PgRun delete_on_postgres(bench::PgBenchServer& server, const std::string& template_database,
                         const std::string& script, std::int64_t records_before, bool pinned) {
  const std::string database = "vrx_bench_run";
  const fs::path drive = bench::bench_cache() / "work-postgres";
  PgRun run;
  std::string failure;
  for (const std::string& sql :
       {"DROP DATABASE IF EXISTS " + database + " WITH (FORCE)",
        "CREATE DATABASE " + database + " TEMPLATE " + template_database +
            " STRATEGY FILE_COPY"}) {
    if (!server.query("postgres", sql, failure)) {
      run.failure = failure;
      return run;
    }
  }
  fs::create_directories(drive);
  Snapshot started, ended;
  bench::ChildOptions options;
  options.database = server.conninfo(database);
  options.at_start = [&](pid_t child) { started = snapshot(server, child); };
  options.at_end = [&](pid_t child) { ended = snapshot(server, child); };
  // dravel-script inherits this thread's CPUs, the server's backends their
  // postmaster's.
  const cpu_set_t where = cpus(pinned);
  server.run_on(where);
  ::sched_setaffinity(0, sizeof where, &where);
  run.child = run_dravel_script(drive, script, kUser, options);
  const cpu_set_t everywhere = cpus(false);
  ::sched_setaffinity(0, sizeof everywhere, &everywhere);
  server.run_on(everywhere);
  if (!run.child.failure.empty() || run.child.status != 0) {
    std::ifstream err(drive / "dravel-script.stderr");
    std::ostringstream text;
    text << err.rdbuf();
    run.failure = "dravel-script: exit " + std::to_string(run.child.status) + " " +
                  run.child.failure + " " + text.str();
    return run;
  }
  run.client_cpu_seconds = ended.client_cpu - started.client_cpu;
  run.server_cpu_seconds = ended.server_cpu - started.server_cpu;
  if (started.wal && ended.wal) {
    run.wal.records = ended.wal->records - started.wal->records;
    run.wal.full_page_images = ended.wal->full_page_images - started.wal->full_page_images;
    run.wal.lsn = ended.wal->lsn - started.wal->lsn;
  }

  const std::optional<std::string> left = server.query(
      database,
      "SELECT (SELECT count(*) FROM produto) + (SELECT count(*) FROM histval) + "
      "(SELECT count(*) FROM histmov)",
      failure);
  if (!left) {
    run.failure = failure;
    return run;
  }
  run.deleted = records_before - std::stoll(*left);
  server.query("postgres", "DROP DATABASE " + database + " WITH (FORCE)", failure);
  return run;
}

void BM_ExcluiOnPostgres(benchmark::State& state, Layout layout) {
  const auto brands = static_cast<std::size_t>(state.range(0));
  const vrx::tool::DataSetPlan data_set = bench_data_set(brands, layout);
  const std::string brand = vrx::tool::brand_code(middle_brand(brands));
  const std::string script = "type " + brand + "\nkey 13\nkey 13\n";
  const auto expected = static_cast<std::int64_t>(records_per_brand(data_set));
  const fs::path sqlite_drive = bench::bench_cache() / "work-sqlite-beside-postgres";

  std::string failure;
  bench::PgBenchServer* server = pg_server(failure);
  if (server == nullptr) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const std::string template_database = template_name(brands, layout);
  failure = server->ensure_template(template_database, pristine_drive(brands, layout),
                                    bench::bench_cache() / "pg-load");
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const auto records_before =
      static_cast<std::int64_t>(data_set.brands * records_per_brand(data_set));

  double sqlite = 0;
  long sqlite_peak_kib = 0, peak_kib = 0;
  struct Total {
    double cascade = 0, client_cpu = 0, server_cpu = 0, wait = 0;
    double round_trips = 0, commits = 0;
    bench::WalFigures wal;
  } pinned_total, unpinned_total;
  for (auto _ : state) {
    copy_pristine(brands, layout, sqlite_drive);
    const ChildRun reference = run_dravel_script(sqlite_drive, script, kUser);
    if (!reference.failure.empty() || reference.status != 0 ||
        reference.products != data_set.products_per_brand) {
      state.SkipWithError(("SQLite: " + reference.failure).c_str());
      return;
    }
    sqlite += reference.cascade_seconds;
    sqlite_peak_kib = std::max(sqlite_peak_kib, reference.peak_kib);

    for (const bool pinned : {true, false}) {
      const PgRun run = delete_on_postgres(*server, template_database, script, records_before,
                                           pinned);
      if (!run.failure.empty() || run.deleted != expected ||
          run.child.products != data_set.products_per_brand) {
        state.SkipWithError(("PostgreSQL: " + run.failure + " (deleted " +
                             std::to_string(run.deleted) + " records, expected " +
                             std::to_string(expected) + ")")
                                .c_str());
        return;
      }
      peak_kib = std::max(peak_kib, run.child.peak_kib);
      Total& total = pinned ? pinned_total : unpinned_total;
      total.cascade += run.child.cascade_seconds;
      total.client_cpu += run.client_cpu_seconds;
      total.server_cpu += run.server_cpu_seconds;
      total.wait += run.child.wait_seconds;
      total.round_trips += static_cast<double>(run.child.round_trips);
      total.commits += static_cast<double>(run.child.commits);
      total.wal.records += run.wal.records;
      total.wal.full_page_images += run.wal.full_page_images;
      total.wal.lsn += run.wal.lsn;
      if (pinned) state.SetIterationTime(run.child.cascade_seconds);
    }
  }
  fs::remove_all(sqlite_drive);

  const double n = static_cast<double>(state.iterations());
  const double records = static_cast<double>(expected) * n;
  const Total& p = pinned_total;
  state.counters["records_deleted"] = static_cast<double>(expected);
  state.counters["records_per_s"] = records / p.cascade;
  state.counters["cascade_s"] = p.cascade / n;
  state.counters["sqlite_cascade_s"] = sqlite / n;
  state.counters["over_sqlite"] = p.cascade / sqlite;
  state.counters["round_trips_per_record"] = p.round_trips / records;
  state.counters["round_trips_per_record_without_commits"] = (p.round_trips - p.commits) / records;
  state.counters["commits"] = p.commits / n;
  state.counters["wait_s"] = p.wait / n;
  state.counters["wait_us"] = p.wait / p.round_trips * 1e6;
  state.counters["client_cpu_s"] = p.client_cpu / n;
  state.counters["server_cpu_s"] = p.server_cpu / n;
  state.counters["wal_MiB"] = static_cast<double>(p.wal.lsn) / n / (1 << 20);
  state.counters["wal_records"] = static_cast<double>(p.wal.records) / n;
  state.counters["wal_fpi"] = static_cast<double>(p.wal.full_page_images) / n;
  state.counters["lan_s"] = (p.cascade + p.round_trips * kLanRoundTripSeconds) / n;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
  state.counters["sqlite_peak_MiB"] = static_cast<double>(sqlite_peak_kib) / 1024;
  const Total& u = unpinned_total;
  state.counters["unpinned_s"] = u.cascade / n;
  state.counters["unpinned_records_per_s"] = records / u.cascade;
  state.counters["unpinned_over_sqlite"] = u.cascade / sqlite;
  state.counters["unpinned_wait_us"] = u.wait / u.round_trips * 1e6;
  state.counters["unpinned_client_cpu_s"] = u.client_cpu / n;
  state.counters["unpinned_server_cpu_s"] = u.server_cpu / n;
}
BENCHMARK_CAPTURE(BM_ExcluiOnPostgres, realistic, Layout::realistic)
    ->Arg(kBrands)
    ->Arg(5)
    ->Repetitions(3)
    ->Apply(one_timed_deletion);

// The program with the scripted runtime as its form services, on a copy of
// the full-size files, driven event by event.
class InProcessForm {
 public:
  InProcessForm()
      : drive_(bench::bench_cache() / "work-in-process"),
        store_((copy_once(drive_), drive_)),
        runtime_(dravel::dravel_marks_description(), areas_, sink_, sink_),
        program_(runtime_, store_, areas_),
        objects_(dravel::dravel_marks_description().object_table()) {}

  void raise(std::int32_t object, std::int32_t event) {
    program_.route(objects_, object, event, nullptr, nullptr, nullptr);
  }
  void type_code(const std::string& code) {
    std::string text = code;
    text.resize(vantrexo::kControlTextWidth, ' ');
    runtime_.set_text(static_cast<vantrexo::ObjectRef>(dravel::ids::ed_codimar),
                      std::span<const char, vantrexo::kControlTextWidth>(
                          text.data(), vantrexo::kControlTextWidth));
  }
  bool all_open() const {
    return program_.files().is_open(FileId::tabemar) && program_.files().is_open(FileId::produto) &&
           program_.files().is_open(FileId::histmov) && program_.files().is_open(FileId::histval);
  }
  std::string shown(std::string_view control) const { return runtime_.text_of(control); }

 private:
  static void copy_once(const fs::path& to) {
    static const bool copied = (copy_pristine(kBrands, Layout::realistic, to), true);
    (void)copied;
  }

  fs::path drive_;
  vrx::SqliteFileStore store_;
  vantrexo::SharedAreaRegistry areas_;
  std::ostream sink_{nullptr};  // the transcript goes nowhere
  vantrexo::script::ScriptRuntime runtime_;
  dravel::Program program_;
  vantrexo::ObjectTable objects_;
};

void BM_Abrar(benchmark::State& state) {
  InProcessForm form;
  for (auto _ : state) {
    form.raise(dravel::ids::form, vantrexo::event_id::form_opened);
    state.PauseTiming();
    if (!form.all_open()) {
      state.SkipWithError("the files did not open");
      return;
    }
    form.raise(dravel::ids::form, vantrexo::event_id::form_closed);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Abrar)->Unit(benchmark::kMillisecond);

void BM_Lermar(benchmark::State& state) {
  InProcessForm form;
  form.raise(dravel::ids::form, vantrexo::event_id::form_opened);
  form.type_code(vrx::tool::brand_code(middle_brand(kBrands)));
  for (auto _ : state) {
    form.raise(dravel::ids::ed_codimar, vantrexo::event_id::lost_focus);
  }
  std::string description = vrx::tool::brand_description(middle_brand(kBrands));
  description.erase(description.find_last_not_of(' ') + 1);
  if (form.shown("Ds_MAR") != description) {
    state.SkipWithError("the brand was not shown");
  }
  form.raise(dravel::ids::form, vantrexo::event_id::form_closed);
}
BENCHMARK(BM_Lermar)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own switch, taken out before the library reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_isam_reference") {
      run_isam_reference = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
#ifndef VANTREXO_ISAM_REFERENCE
  std::cerr << "built without Berkeley DB: no reference beside the cascade" << std::endl;
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
