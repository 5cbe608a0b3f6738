/*
 * Starts and stops a PostgreSQL cluster through a shell script, reads where it listens from the
 * script's server.env, and keeps the postmaster's PID so that its processes can be measured
 * through /proc. start() must succeed before anything else is used, and the destructor stops the
 * server with the cluster kept. Each query opens its own connection from conninfo().
 * ensure_template() loads a drive's files into a database and marks it complete only at the very
 * end.
 */
#include "bench/pg_bench_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "data/catalogue.h"
#include "platform/files/pg_admin.h"
#include "platform/files/pg_connection.h"
#include "platform/files/sqlite_admin.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// The database comment that marks a template as fully loaded; any other comment, or none, means
// the template is made again.
constexpr const char* kComplete = "complete";

// Wraps a word in single quotes, as both the shell commands and the SQL literals below need.
std::string single_quoted(const std::string& word) { return "'" + word + "'"; }

// Splits each line at its first '=', so a value may hold more; lines without '=' are skipped, a
// later key overwrites an earlier one, and a missing file gives an empty map.
std::map<std::string, std::string> read_env_file(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) {
      values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return values;
}

// The fields of /proc/PID/stat after the command's name, from the state on
// (field 3 is at 0); empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name in parentheses may itself hold spaces or ')', so the fields are taken after the last
  // ')'; a process that is gone leaves the line empty and the result empty.
  const auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> fields = stat_fields(pid);
    // fields[1] is field 4 of stat, the parent PID; a process that ended between listing and
    // reading gives no fields and is passed over.
    if (fields.size() > 1 && std::stoi(fields[1]) == parent) found.push_back(pid);
  }
  return found;
}

}  // namespace

double process_cpu_seconds(pid_t pid, bool children) {
  const std::vector<std::string> f = stat_fields(pid);
  // Fewer than 15 fields means the process is gone, which counts as no CPU time.
  if (f.size() < 15) return 0;
  // utime, stime, cutime, cstime: fields 14 to 17.
  double ticks = std::stod(f[11]) + std::stod(f[12]);
  if (children) ticks += std::stod(f[13]) + std::stod(f[14]);
  // Ticks become seconds at the kernel's clock rate: 250 ticks at 100 per second give 2.5 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::unique_ptr<PgBenchServer> PgBenchServer::start(const fs::path& folder, std::string& failure) {
  const std::string script =
      std::string(VANTREXO_SOURCE_DIR) + "/platform/files/pg_test_server.sh";
  // Made before the script runs, so any early return below destroys it and its destructor runs the
  // stop command.
  std::unique_ptr<PgBenchServer> server(new PgBenchServer(folder, script));
  const std::string command = single_quoted(script) + " start " + single_quoted(folder.string()) + " --durable";
  if (std::system(command.c_str()) != 0) {
    failure = "the benchmark's PostgreSQL server did not start (" + command + ")";
    return nullptr;
  }
  std::map<std::string, std::string> env = read_env_file(folder / "server.env");
  // A missing server.env reads as an empty map, so its state is empty and counts as not running.
  if (env["state"] != "running") {
    failure = "PostgreSQL is not installed (make deps installs it)";
    return nullptr;
  }
  server->host_ = env["PGHOST"];
  server->port_ = env["PGPORT"];
  server->user_ = env["PGUSER"];
  // The first line of postmaster.pid is the postmaster's PID; when it cannot be read, postmaster_
  // stays 0.
  std::ifstream pid_file{fs::path(env["PGDATA"]) / "postmaster.pid"};
  pid_file >> server->postmaster_;
  if (server->postmaster_ <= 0) {
    failure = "no postmaster.pid in " + env["PGDATA"];
    return nullptr;
  }
  return server;
}

PgBenchServer::~PgBenchServer() {
  const std::string command = single_quoted(script_) + " stop " + single_quoted(folder_.string()) + " --keep";
  if (std::system(command.c_str()) != 0) std::cerr << "could not stop: " << command << std::endl;
}

std::string PgBenchServer::conninfo(const std::string& database) const {
  return "host=" + host_ + " port=" + port_ + " user=" + user_ + " dbname=" + database;
}

std::optional<std::string> PgBenchServer::query(const std::string& database,
                                                const std::string& sql,
                                                std::string& failure) const {
  vrx::Result<vrx::pg::ConnectionSettings> settings =
      vrx::pg::ConnectionSettings::parse(conninfo(database));
  if (!settings.ok()) {
    failure = settings.status().message();
    return std::nullopt;
  }
  vrx::pg::Connected connected =
      vrx::pg::PgConnection::connect(*settings, vrx::pg::SessionOptions{});
  if (!connected.connection) {
    failure = connected.message;
    return std::nullopt;
  }
  // VACUUM and CREATE DATABASE of a large set take minutes.
  vrx::Result<vrx::pg::PgResult> r =
      connected.connection->execute(sql, vrx::pg::Deadline::after(std::chrono::hours(2)));
  if (!r.ok() || !r->succeeded()) {
    // The SQL leads the message; a server error comes from the result, a connection-layer error
    // from the status.
    failure = sql + ": " + (r.ok() ? r->message() : r.status().message());
    return std::nullopt;
  }
  // NULL and no rows both give an empty string.
  if (r->rows() == 0 || r->is_null(r->rows() - 1, 0)) return std::string();
  return std::string(r->bytes(r->rows() - 1, 0));
}

std::string PgBenchServer::ensure_template(const std::string& name, const fs::path& drive,
                                           const fs::path& scratch) const {
  std::string failure;
  // coalesce turns a missing database into an empty comment, so missing and unfinished databases
  // both go on to be loaded.
  const std::optional<std::string> state = query(
      "postgres",
      "SELECT coalesce((SELECT shobj_description(oid, 'pg_database') FROM pg_database "
      "WHERE datname = " + single_quoted(name) + "), '')",
      failure);
  if (!state) return failure;
  if (*state == kComplete) return {};

  std::cerr << "loading the data set of " << drive << " into the database " << name
            << " (once)..." << std::endl;
  const auto t0 = std::chrono::steady_clock::now();
  // Dropping first clears a database that an earlier run left half-made.
  for (const char* sql : {"DROP DATABASE IF EXISTS ", "CREATE DATABASE "}) {
    if (!query("postgres", sql + name, failure)) return failure;
  }
  vrx::Result<std::unique_ptr<vrx::PgFileAdmin>> admin = vrx::PgFileAdmin::create(conninfo(name));
  if (!admin.ok()) return admin.status().message();
  fs::create_directories(scratch);
  const fs::path records = scratch / "records";
  vrx::SqliteFileAdmin files(drive);
  for (dravel::FileId file : dravel::kAllFiles) {
    const vrx::FileDescription& d = dravel::describe(file);
    {
      // In the order they were written, so that the table's rows lie as the
      // file's records do.
      std::ofstream out(records, std::ios::binary | std::ios::trunc);
      const vrx::Status dumped = files.dump(d, vrx::DumpOrder::as_written(), out);
      if (!dumped.ok() || !out.flush()) return d.name + ": dump: " + dumped.message();
    }
    // The writer's block has closed the scratch file, so the reader sees all of it; the file is
    // truncated and reused for each catalogue file.
    std::ifstream in(records, std::ios::binary);
    vrx::Result<std::size_t> loaded = (*admin)->load(d, in);
    if (!loaded.ok()) return d.name + ": load: " + loaded.status().message();
    std::cerr << "  " << d.name << ": " << *loaded << " records" << std::endl;
  }
  fs::remove(records);
  // Hint bits set and every page all-visible and frozen, as in a database
  // that autovacuum has been through: the copies start from there.
  if (!query(name, "VACUUM (FREEZE, ANALYZE)", failure)) return failure;
  // Set last, after the load and the vacuum, so a run stopped anywhere earlier leaves a database
  // that the next call drops and makes again.
  if (!query("postgres", "COMMENT ON DATABASE " + name + " IS " + single_quoted(kComplete), failure)) {
    return failure;
  }
  std::cerr << "done in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
            << " s" << std::endl;
  return {};
}

void PgBenchServer::run_on(const cpu_set_t& cpus) const {
  // The postmaster first: the processes it starts from now on inherit its CPUs.
  ::sched_setaffinity(postmaster_, sizeof cpus, &cpus);
  // Children are listed after the postmaster's affinity is set, so one forked in between already
  // has the new CPUs.
  for (pid_t child : children_of(postmaster_)) ::sched_setaffinity(child, sizeof cpus, &cpus);
}

double PgBenchServer::cpu_seconds() const {
  // With children, the postmaster's count includes the backends that ended and were waited for;
  // the live ones are added one by one, each without its own children.
  double seconds = process_cpu_seconds(postmaster_, true);
  for (pid_t child : children_of(postmaster_)) seconds += process_cpu_seconds(child);
  return seconds;
}

std::optional<WalFigures> PgBenchServer::wal() const {
  std::string failure;
  const std::optional<std::string> row = query(
      "postgres",
      "SELECT wal_records || ' ' || wal_fpi || ' ' || (pg_current_wal_lsn() - '0/0') "
      "FROM pg_stat_wal",
      failure);
  if (!row) return std::nullopt;
  WalFigures figures;
  std::istringstream in(*row);
  if (!(in >> figures.records >> figures.full_page_images >> figures.lsn)) return std::nullopt;
  return figures;
}

}  // namespace bench
