// The PostgreSQL server of the cascade benchmark's own: a cluster under the
// benchmark's cache, kept from run to run with its template databases (the
// data sets, loaded once), started on 127.0.0.1 at a free port with fsync on
// and the defaults otherwise (platform/files/pg_test_server.sh start
// --durable), and stopped, the cluster kept, when the object goes.
//
// Besides SQL, what the benchmark measures of it: the CPU time of its
// processes, the WAL it wrote (pg_stat_wal), and which CPUs it runs on.
#ifndef BENCH_PG_BENCH_SERVER_H_
#define BENCH_PG_BENCH_SERVER_H_

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace bench {

// What pg_stat_wal counts, and where the WAL stands (pg_current_wal_lsn).
struct WalFigures {
  std::int64_t records = 0;
  std::int64_t full_page_images = 0;
  std::int64_t lsn = 0;  // bytes written since the cluster began
};

class PgBenchServer {
 public:
  // Starts the server of `folder` (initdb the first time). Null, with the
  // reason in `failure`, when it cannot: PostgreSQL not installed, or the
  // start failed.
  static std::unique_ptr<PgBenchServer> start(const std::filesystem::path& folder,
                                              std::string& failure);
  ~PgBenchServer();
  PgBenchServer(const PgBenchServer&) = delete;
  PgBenchServer& operator=(const PgBenchServer&) = delete;

  // A libpq connection string for `database` over TCP loopback, as the
  // superuser.
  std::string conninfo(const std::string& database) const;

  // Runs `sql` on `database`; the first value of its last row (text), or
  // nothing, with the reason in `failure`.
  std::optional<std::string> query(const std::string& database, const std::string& sql,
                                   std::string& failure) const;

  // `name` as a copy of the records of the drive `drive` (the six files of
  // the catalogue, in the order they were written), made once and kept: a
  // database left half-made is made again. Empty when it is there; the
  // reason otherwise.
  std::string ensure_template(const std::string& name, const std::filesystem::path& drive,
                              const std::filesystem::path& scratch) const;

  // The server's processes, and those it starts from now on, run on `cpus`.
  void run_on(const cpu_set_t& cpus) const;
  // CPU time of the server's processes so far, those that ended included.
  double cpu_seconds() const;
  // Nothing when the figures cannot be read.
  std::optional<WalFigures> wal() const;

 private:
  PgBenchServer(std::filesystem::path folder, std::string script)
      : folder_(std::move(folder)), script_(std::move(script)) {}

  std::filesystem::path folder_;
  std::string script_;  // pg_test_server.sh
  std::string host_, port_, user_;
  pid_t postmaster_ = 0;
};

// CPU time (user and system) of a process so far, in seconds; with
// `children`, that of its children that ended and were waited for too.
double process_cpu_seconds(pid_t pid, bool children = false);

}  // namespace bench

#endif  // BENCH_PG_BENCH_SERVER_H_
