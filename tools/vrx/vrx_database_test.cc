// vrx on a PostgreSQL database: the options that choose it, what is not done
// there, and messages that never show a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/vrx/vrx_testing.h"

namespace vrx::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDrive;
using testing::TestPlace;
using testing::VrxRun;
using vrx::testing::Backend;
using vrx::testing::PgTestServer;

// On a database, demo with --brands 2 and --products 3 must leave 6 PRODUTO records, so the dump
// is six record lengths long. The demo output must name the database.
TEST(VrxPostgres, DemoInfoAndRebuildOnADatabase) {
  VRX_REQUIRE_POSTGRES();
  TestPlace place(Backend::postgres);
  const VrxRun demo = place.vrx({"demo", "--brands", "2", "--products", "3"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  EXPECT_THAT(demo.out, StartsWith("Demo data in database "));
  EXPECT_THAT(demo.out, HasSubstr("/" + place.files().database().name() + "\n"));

  // A second demo without --force writes nothing and says where the files are.
  const std::string before = place.vrx({"dump", "PRODUTO"}).out;
  // A second demo with different counts would change the dump if it wrote anything, so an
  // unchanged dump shows that it refused before writing.
  const VrxRun again = place.vrx({"demo", "--brands", "5"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("exists already in database "));
  EXPECT_THAT(again.err, HasSubstr("--force"));
  EXPECT_EQ(place.vrx({"dump", "PRODUTO"}).out, before);
  EXPECT_EQ(before.size(), 6 * dravel::find_file("PRODUTO")->record_length);

  const VrxRun info = place.vrx({"info", "PRODUTO"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("6 records"));

  // A table's pages are the server's.
  const VrxRun paged = place.vrx({"rebuild", "PRODUTO", "--page-size", "1024"});
  EXPECT_EQ(paged.exit_code, 2);
  EXPECT_THAT(paged.err, StartsWith("vrx: PRODUTO: "));
  const VrxRun rebuilt = place.vrx({"rebuild", "PRODUTO", "--key-order"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_EQ(place.vrx({"dump", "PRODUTO"}).out, before);
  EXPECT_EQ(place.vrx({"check", "PRODUTO"}).exit_code, 0);
}

// Whatever fails, and when nothing does, neither output shows the password
// of the connection string, from --database or from VANTREXO_DATABASE.
TEST(VrxPostgres, NoMessageShowsThePassword) {
  VRX_REQUIRE_POSTGRES();
  const PgTestServer& server = PgTestServer::get();
  // A login role with a password can be made only on a server the test runs itself. The
  // wrong-password case below is skipped on any other server.
  if (server.ours()) {
    // The test server asks this role for its password.
    vrx::testing::run_sql(server.conninfo("postgres"),
                          "DO $$BEGIN CREATE ROLE vrx_password_role LOGIN PASSWORD 'right'; "
                          "EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  }
  vrx::testing::TestDatabase database;
  const std::string secret = "Zk4-secret-pw";
  const std::string host = "host=" + server.value("PGHOST") + " port=" + server.value("PGPORT");
  // Every case puts the same password into its connection string, in key=value or URI form. The
  // check below searches both outputs for a word that is part of it.
  const std::string good = database.conninfo() + " password=" + secret;
  struct Case {
    const char* what;
    std::string conninfo;
    std::vector<std::string> args;
    int exit_code;
  };
  // The cases cover success (exit 0), a missing record, a refused login, an unreachable port, a
  // missing database and an unparsable string; all but the first two are connection failures that
  // must exit 1.
  const std::vector<Case> cases = {
      {"a demo", good, {"demo"}, 0},
      {"a dump", good, {"dump", "TABEMAR"}, 0},
      {"a missing record", good, {"lock", "PRODUTO", "999999"}, 1},
      {"a wrong password",
       host + " user=vrx_password_role password=" + secret + " dbname=" + database.name(),
       {"check", "PRODUTO"},
       1},
      {"no server",
       "host=127.0.0.1 port=1 password=" + secret + " dbname=x",
       {"create", "--all"},
       1},
      {"a URI and no server", "postgresql://maria:" + secret + "@127.0.0.1:1/x", {"demo"}, 1},
      {"no such database",
       host + " password=" + secret + " dbname=vrx_none",
       {"info", "HISTVAL"},
       1},
      {"words libpq cannot read", "host=127.0.0.1 password " + secret, {"dump", "PRODUTO"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without its own server the role was never created, so that case could not fail for the
    // intended reason.
    if (std::string(c.what) == "a wrong password" && !server.ours()) continue;
    std::vector<std::string> args = {"vrx", "--database", c.conninfo};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VrxRun given = TempDrive::run(args);
    EXPECT_EQ(given.exit_code, c.exit_code) << given.err;
    EXPECT_THAT(given.out + given.err, Not(HasSubstr("secret"))) << given.out << given.err;

    ::setenv("VANTREXO_DATABASE", c.conninfo.c_str(), 1);
    // Drops "--database" and its value at indexes 1 and 2, so the same command takes its
    // connection string from VANTREXO_DATABASE instead. Only the leak is checked on this run, not
    // the exit code.
    args.erase(args.begin() + 1, args.begin() + 3);
    const VrxRun from_environment = TempDrive::run(args);
    ::unsetenv("VANTREXO_DATABASE");
    EXPECT_THAT(from_environment.out + from_environment.err, Not(HasSubstr("secret")))
        << from_environment.err;
  }
}

}  // namespace
}  // namespace vrx::tool
