// For the tests of the PostgreSQL backend: the test server (the throwaway
// one that pg_test_server.sh starts for ctest, or the one PGHOST and its
// companions name), a database of its own for each test, and SQL run on it
// as the server's superuser. Test-only.
//
// Without a server the PostgreSQL tests skip, saying why; under CI=true they
// fail instead.
#ifndef PLATFORM_FILES_PG_TEST_SUPPORT_H_
#define PLATFORM_FILES_PG_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/pg_admin.h"
#include "platform/files/pg_connection.h"
#include "platform/files/pg_store.h"

namespace vrx::testing {

// Where the fixture's server lives: the build folder's pg-test-server.
inline std::string test_server_folder() {
#ifdef VANTREXO_BINARY_DIR
  return std::string(VANTREXO_BINARY_DIR) + "/pg-test-server";
#else
  return "pg-test-server";
#endif
}

inline bool on_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The test server, as the fixture left it (server.env).
struct PgTestServer {
  std::map<std::string, std::string> values;
  // Why there is none to test against; empty when there is one.
  std::string unavailable;

  bool ours() const { return value("state") == "running"; }
  std::string value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
  // A connection string for `database` as the superuser.
  std::string conninfo(const std::string& database) const {
    std::string info;
    for (const char* name : {"PGHOST", "PGPORT", "PGUSER"}) {
      if (std::string v = value(name); !v.empty()) {
        std::string keyword = name + 2;
        for (char& c : keyword) c = static_cast<char>(std::tolower(c));
        info += keyword + "=" + v + " ";
      }
    }
    return info + "dbname=" + database;
  }

  static const PgTestServer& get() {
    static const PgTestServer server = [] {
      PgTestServer s;
      std::ifstream in(test_server_folder() + "/server.env");
      std::string line;
      while (std::getline(in, line)) {
        if (auto eq = line.find('='); eq != std::string::npos) {
          s.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
      }
      const std::string state = s.value("state");
      if (state.empty()) {
        s.unavailable = "no test server: run the tests through ctest, whose fixture starts one (" +
                        test_server_folder() + "/server.env is missing)";
      } else if (state == "unavailable") {
        s.unavailable = "PostgreSQL is not installed (make deps installs it)";
      } else if (state == "external" && std::getenv("PGHOST") == nullptr) {
        s.unavailable = "the fixture was to use the server PGHOST names, and PGHOST is not set";
      }
      return s;
    }();
    return server;
  }
};

// Skips the test, saying why, when there is no server; fails under CI=true.
#define VRX_REQUIRE_POSTGRES()                                                      \
  do {                                                                              \
    const std::string& why = ::vrx::testing::PgTestServer::get().unavailable;       \
    if (!why.empty()) {                                                             \
      if (::vrx::testing::on_ci()) FAIL() << why << " (CI=true: these tests must run)"; \
      GTEST_SKIP() << "PostgreSQL test skipped: " << why;                           \
    }                                                                               \
  } while (0)

// Runs `sql` on `conninfo`'s database; a failure fails the test and is returned.
inline pg::PgResult run_sql(const std::string& conninfo, const std::string& sql) {
  Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(conninfo);
  EXPECT_TRUE(settings.ok()) << settings.status().message();
  if (!settings.ok()) return {};
  pg::Connected connected = pg::PgConnection::connect(*settings, pg::SessionOptions{});
  EXPECT_TRUE(connected.status.ok()) << connected.message;
  if (!connected.connection) return {};
  Result<pg::PgResult> result =
      connected.connection->execute(sql, pg::Deadline::after(std::chrono::seconds(60)));
  EXPECT_TRUE(result.ok() && result->succeeded())
      << sql << ": " << (result.ok() ? result->message() : result.status().message());
  return result.ok() ? std::move(result).value() : pg::PgResult();
}

// The first value of the first row, as text.
inline std::string sql_value(const std::string& conninfo, const std::string& sql) {
  pg::PgResult r = run_sql(conninfo, sql);
  return r.rows() > 0 ? std::string(r.bytes(0, 0)) : std::string();
}

// A database of its own on the test server, dropped at the end.
class TestDatabase {
 public:
  TestDatabase() {
    static std::atomic<int> counter{0};
    name_ = "vrx_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    run_sql(server().conninfo("postgres"), "CREATE DATABASE " + name_);
  }
  ~TestDatabase() {
    run_sql(server().conninfo("postgres"), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string conninfo() const { return server().conninfo(name_); }
  pg::PgResult execute(const std::string& sql) const { return run_sql(conninfo(), sql); }
  std::string value(const std::string& sql) const { return sql_value(conninfo(), sql); }

  std::unique_ptr<PgFileStore> store(PgStoreOptions options = {}) const {
    Result<std::unique_ptr<PgFileStore>> made = PgFileStore::create(conninfo(), std::move(options));
    EXPECT_TRUE(made.ok()) << made.status().message();
    return made.ok() ? std::move(made).value() : nullptr;
  }
  std::unique_ptr<PgFileAdmin> admin() const {
    Result<std::unique_ptr<PgFileAdmin>> made = PgFileAdmin::create(conninfo());
    EXPECT_TRUE(made.ok()) << made.status().message();
    return made.ok() ? std::move(made).value() : nullptr;
  }

 private:
  static const PgTestServer& server() { return PgTestServer::get(); }
  std::string name_;
};

}  // namespace vrx::testing

#endif  // PLATFORM_FILES_PG_TEST_SUPPORT_H_
