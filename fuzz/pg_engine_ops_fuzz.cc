// The engine's operations against the model (fuzz/engine_ops.h), on the
// tables of a PostgreSQL database: the same inputs as engine_ops_fuzz.
//
// The server is the one libpq's environment names (PGHOST, PGPORT, PGUSER
// and their companions); `make fuzz` and ctest run this target through
// `pg_test_server.sh run`, which sets them for the throwaway test server.
// The process makes a database of its own on it (vrx_fuzz_PID), and drops
// it when it ends normally; each input makes the file's table afresh there.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/engine_ops.h"
#include "fuzz/fuzz_support.h"
#include "platform/files/pg_admin.h"
#include "platform/files/pg_connection.h"
#include "platform/files/pg_store.h"
#include "platform/files/pg_table.h"

namespace vrx::fuzz {
namespace {

constexpr std::chrono::seconds kSqlWait{60};

// A connection to `conninfo` for the set-up; without one there is nothing to
// fuzz: the process ends, saying why.
std::unique_ptr<pg::PgConnection> connect_or_exit(const std::string& conninfo) {
  Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(conninfo);
  if (settings.ok()) {
    pg::Connected connected = pg::PgConnection::connect(*settings, pg::SessionOptions{});
    if (connected.connection) return std::move(connected.connection);
    std::fprintf(stderr,
                 "pg_engine_ops_fuzz: no PostgreSQL server to work on (%s); the server is the "
                 "one PGHOST, PGPORT and PGUSER name (pg_test_server.sh run sets them)\n",
                 connected.message.c_str());
  }
  std::exit(2);
}

void run_or_exit(pg::PgConnection& connection, const std::string& sql) {
  Result<pg::PgResult> r = connection.execute(sql, pg::Deadline::after(kSqlWait));
  if (r.ok() && r->succeeded()) return;
  std::fprintf(stderr, "pg_engine_ops_fuzz: %s: %s\n", sql.c_str(),
               r.ok() ? r->message().c_str() : r.status().message().c_str());
  std::exit(2);
}

// The process's database, made at the start and dropped at the end.
class FuzzDatabase {
 public:
  FuzzDatabase() : name_("vrx_fuzz_" + std::to_string(::getpid())) {
    std::unique_ptr<pg::PgConnection> server = connect_or_exit("dbname=postgres");
    run_or_exit(*server, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    run_or_exit(*server, "CREATE DATABASE " + name_);
    connection_ = connect_or_exit(conninfo());
    Result<std::unique_ptr<PgFileStore>> store = PgFileStore::create(conninfo());
    Result<std::unique_ptr<PgFileAdmin>> admin = PgFileAdmin::create(conninfo());
    check(store.ok() && admin.ok(), "a store and its administration on " + conninfo());
    store_ = std::move(store).value();
    admin_ = std::move(admin).value();
  }
  ~FuzzDatabase() {
    connection_.reset();
    std::unique_ptr<pg::PgConnection> server = connect_or_exit("dbname=postgres");
    server->execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)",
                    pg::Deadline::after(kSqlWait));
  }
  FuzzDatabase(const FuzzDatabase&) = delete;
  FuzzDatabase& operator=(const FuzzDatabase&) = delete;

  std::string conninfo() const { return "dbname=" + name_; }
  pg::PgConnection& connection() { return *connection_; }
  PgFileStore& store() { return *store_; }
  PgFileAdmin& admin() { return *admin_; }

 private:
  std::string name_;
  std::unique_ptr<pg::PgConnection> connection_;  // for dropping a file's table
  std::unique_ptr<PgFileStore> store_;
  std::unique_ptr<PgFileAdmin> admin_;
};

class PgBackend : public EngineBackend {
 public:
  explicit PgBackend(FuzzDatabase& database) : database_(database) {}

  void make_file(const FileDescription& d, const std::vector<std::string>& records) override {
    const std::string drop = "DROP TABLE IF EXISTS " + pg::quoted_identifier(pg::table_name(d));
    Result<pg::PgResult> dropped =
        database_.connection().execute(drop, pg::Deadline::after(kSqlWait));
    check(dropped.ok() && dropped->succeeded(), "dropping the table of the last input");
    std::string all;
    for (const std::string& r : records) all += r;
    std::istringstream bytes(all);
    Result<std::size_t> loaded = database_.admin().load(d, bytes);
    check(loaded.ok() && *loaded == records.size(),
          "initial load: " + (loaded.ok() ? std::to_string(*loaded) + " records"
                                          : loaded.status().message()));
  }
  OpenResult open(const FileDescription& d, OpenMode mode) override {
    return database_.store().open(d, mode);
  }
  std::string dump(const FileDescription& d) override { return dump_by_key(database_.admin(), d); }
  std::vector<std::string> problems(const FileDescription& d) override {
    return check_problems(database_.admin(), d);
  }
  bool unlock_completes_later() const override { return true; }
  bool browse_reads_ahead() const override { return true; }

 private:
  FuzzDatabase& database_;
};

FuzzDatabase* database = nullptr;

}  // namespace
}  // namespace vrx::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static vrx::fuzz::FuzzDatabase made;
  vrx::fuzz::database = &made;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vrx::fuzz::PgBackend backend(*vrx::fuzz::database);
  vrx::fuzz::engine_ops::Run(data, size, backend).go();
  return 0;
}
