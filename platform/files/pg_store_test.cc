// What only the PostgreSQL backend has: the causes of each open status, a
// connection lost in every way the server or the network can lose it, the
// bound on every wait, the locks as pg_locks shows them, and passwords
// kept out of every message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/files/engine_backends.h"
#include "platform/files/pg_admin.h"
#include "platform/files/pg_statistics.h"
#include "platform/files/pg_store.h"

namespace vrx {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::make_record;
using ::testing::HasSubstr;
using ::testing::Not;

const FileDescription kItems = testing::describe("\\D\\ITENS.VRX", 12, {{0, 2, false}, {2, 5, true}});

std::string record(const char* code) { return make_record(12, {{0, code}, {2, "GRUPO"}}); }
std::string key(const char* code) { return make_record(12, {{0, code}}); }

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    VRX_REQUIRE_POSTGRES();
    db_ = std::make_unique<testing::TestDatabase>();
    admin_ = db_->admin();
    Status loaded =
        testing::load(*admin_, kItems, {record("A1"), record("A2"), record("A3"), record("A4")});
    ASSERT_TRUE(loaded.ok()) << loaded.message();
  }

  // A store whose connections show as `name` in pg_stat_activity.
  std::unique_ptr<PgFileStore> named_store(const std::string& name, PgStoreOptions options = {}) {
    options.application_name = name;
    return db_->store(std::move(options));
  }
  // The server process of the one connection named `name`.
  int backend_of(const std::string& name) {
    return std::atoi(db_->value("SELECT pid FROM pg_stat_activity WHERE application_name = '" +
                                name + "'")
                         .c_str());
  }
  std::string unique(const char* what) { return db_->name() + "_" + what; }

  std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<PgFileAdmin> admin_;
};

struct OpenCase {
  const char* cause;
  const char* sql;       // run first as the superuser; $ROLE stands for a role of the test's own
  const char* conninfo;  // added to the database's; $ROLE as above
  OpenMode mode;
  const char* expected;
};

TEST_F(PostgresStore, EachOpenStatusHasItsCauses) {
  const OpenCase cases[] = {
      {"a table that is there", "", "", OpenMode::input_output, "00"},
      {"no such table", "DROP TABLE itens", "", OpenMode::input, "35"},
      {"no such database", "", "dbname=vrx_no_such_database", OpenMode::input, "35"},
      {"no such schema on the search_path", "", "options='-c search_path=vrx_no_such_schema'",
       OpenMode::input, "35"},
      {"a role without SELECT", "CREATE ROLE $ROLE LOGIN", "user=$ROLE", OpenMode::input, "37"},
      {"a role without DELETE, for input-output",
       "CREATE ROLE $ROLE LOGIN; GRANT SELECT ON itens TO $ROLE", "user=$ROLE",
       OpenMode::input_output, "37"},
      {"a role without DELETE, for input",
       "CREATE ROLE $ROLE LOGIN; GRANT SELECT ON itens TO $ROLE", "user=$ROLE", OpenMode::input,
       "00"},
      {"input-output on a read-only server", "",
       "options='-c default_transaction_read_only=on'", OpenMode::input_output, "37"},
      {"input on a read-only server", "", "options='-c default_transaction_read_only=on'",
       OpenMode::input, "00"},
      {"a table without a description", "COMMENT ON TABLE itens IS NULL", "", OpenMode::input,
       "39"},
      {"a table of another description",
       "COMMENT ON TABLE itens IS 'vrx indexed table 1; record length 13; key 0 at 0 length 2'", "",
       OpenMode::input, "39"},
      {"a table without a key column",
       "DROP TABLE itens; CREATE TABLE itens (seq bigint, data bytea, k0 bytea); COMMENT ON TABLE "
       "itens IS 'vrx indexed table 1; record length 12; key 0 at 0 length 2; key 1 at 2 length 5 "
       "duplicates'",
       "", OpenMode::input, "39"},
      {"a view", "DROP TABLE itens; CREATE VIEW itens AS SELECT 1 AS seq", "", OpenMode::input,
       "39"},
      {"too many connections for the role", "CREATE ROLE $ROLE LOGIN CONNECTION LIMIT 0",
       "user=$ROLE", OpenMode::input, "30"},
      {"no server at the port", "", "host=127.0.0.1 port=1", OpenMode::input, "30"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.cause);
    testing::TestDatabase db;
    ASSERT_TRUE(testing::load(*db.admin(), kItems, {record("A1")}).ok());
    const std::string role = unique("role");
    auto with_role = [&](std::string text) {
      for (std::size_t at; (at = text.find("$ROLE")) != std::string::npos;) {
        text.replace(at, 5, role);
      }
      return text;
    };
    if (*c.sql != '\0') db.execute(with_role(c.sql));
    Result<std::unique_ptr<PgFileStore>> store =
        PgFileStore::create(db.conninfo() + " " + with_role(c.conninfo));
    ASSERT_TRUE(store.ok());
    OpenResult opened = (*store)->open(kItems, c.mode);
    EXPECT_EQ(opened.status.code(), c.expected);
    EXPECT_EQ(opened.file != nullptr, opened.status.ok());
    opened.file.reset();
    if (std::string(c.sql).find("$ROLE") != std::string::npos) {
      db.execute("DROP OWNED BY " + role + "; DROP ROLE " + role);
    }
  }
}

// The file-open lock, held exclusive by a rebuild: an open waits for it as
// long as lock_timeout, then answers "99".
TEST_F(PostgresStore, AnOpenDuringARebuildGivesStatus99AfterFiveSeconds) {
  const std::string oid = db_->value("SELECT 'itens'::regclass::oid::int4");
  Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(db_->conninfo());
  ASSERT_TRUE(settings.ok());
  pg::Connected rebuild = pg::PgConnection::connect(*settings, {});
  ASSERT_TRUE(rebuild.status.ok());
  ASSERT_TRUE(rebuild.connection
                  ->execute("SELECT pg_advisory_lock(" + oid + ", 0)",
                            pg::Deadline::after(seconds(10)))
                  .ok());
  const auto began = steady_clock::now();
  EXPECT_EQ(db_->store()->open(kItems, OpenMode::input).status.code(), "99");
  EXPECT_GE(steady_clock::now() - began, milliseconds(4500));
  rebuild.connection.reset();
}

// A record's lock is the pair (table OID, seq), as pg_locks shows it, and
// the program is named there; seq beyond 2^31 keeps its value.
TEST_F(PostgresStore, PgLocksShowsWhoHoldsWhichRecord) {
  db_->execute("ALTER TABLE itens ALTER COLUMN seq RESTART WITH 4294967290");
  ASSERT_TRUE(testing::load(*admin_, kItems, {record("B1")}).ok());
  auto holder = named_store(unique("holder"))->open(kItems, OpenMode::input_output);
  ASSERT_TRUE(holder.status.ok());
  std::string area = key("B1");
  ASSERT_TRUE(holder.file->read(area).ok());
  // (pg_locks shows the whole server's: this database's only.)
  const std::string here =
      " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())";
  EXPECT_EQ(db_->value("SELECT l.classid::text || ' ' || l.objid || ' ' || a.application_name "
                       "FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE l.locktype = "
                       "'advisory' AND l.mode = 'ExclusiveLock'" + here),
            db_->value("SELECT 'itens'::regclass::oid") + " 4294967290 " + unique("holder"));
  // Every handle holds the file-open lock shared.
  EXPECT_EQ(db_->value("SELECT count(*) FROM pg_locks l WHERE l.locktype = 'advisory' AND "
                       "l.objid = 0 AND l.mode = 'ShareLock'" + here),
            "1");
  auto other = db_->store()->open(kItems, OpenMode::input_output);
  EXPECT_EQ(other.file->read(area = key("B1")).code(), "99");
  ASSERT_TRUE(other.file->start(0, area = key("A4")).ok());
  ASSERT_TRUE(other.file->read_next(area).ok());
  EXPECT_EQ(other.file->read_next(area).code(), "99");
  ASSERT_TRUE(holder.file->close().ok());
  ASSERT_TRUE(other.file->read_next(area).ok());
  EXPECT_EQ(area, record("B1"));
}

// Each operation costs its round trips (pg_indexed_file.h): over a
// network, the measure of a handle's cost.
TEST_F(PostgresStore, EachOperationCostsItsRoundTrips) {
  auto file = db_->store()->open(kItems, OpenMode::input_output);
  auto browser = db_->store()->open(kItems, OpenMode::browse);
  ASSERT_TRUE(file.status.ok() && browser.status.ok());
  IndexedFile& f = *file.file;
  IndexedFile& b = *browser.file;
  std::string area = key("A1"), listed = key("A1");
  struct Step {
    const char* what;
    std::function<FileStatus()> operation;
    std::uint64_t round_trips;
  };
  const Step steps[] = {
      {"start, browsing", [&] { return b.start(0, listed); }, 1},
      {"read next, browsing", [&] { return b.read_next(listed); }, 0},
      {"read next, browsing", [&] { return b.read_next(listed); }, 0},
      {"read next, browsing", [&] { return b.read_next(listed); }, 0},
      {"read next, browsing", [&] { return b.read_next(listed); }, 0},
      {"start", [&] { return f.start(0, area); }, 1},
      {"read next", [&] { return f.read_next(area); }, 1},
      {"read next", [&] { return f.read_next(area); }, 1},
      {"unlock", [&] { return f.unlock(); }, 0},
      {"delete of the record just read, unlocked since", [&] { return f.remove(area); }, 1},
      {"read next", [&] { return f.read_next(area); }, 1},
      {"delete of the record just read, still locked", [&] { return f.remove(area); }, 0},
      {"commit", [&] { return f.commit(); }, 1},
      {"commit of nothing", [&] { return f.commit(); }, 0},
      {"read by key", [&] { return f.read(area = key("A4")); }, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = pg_engine_statistics().round_trips;
    EXPECT_TRUE(step.operation().ok());
    EXPECT_EQ(pg_engine_statistics().round_trips - before, step.round_trips);
  }
  EXPECT_EQ(listed, record("A4"));
}

// A commit's locks go only once its deletion is committed: while the DELETE
// waits (for a row another session has locked) the record stays locked for
// other programs. A DELETE that fails (the row kept locked beyond
// lock_timeout: "99") leaves the record there, and free.
TEST_F(PostgresStore, ACommitReleasesItsLocksOnlyOnceTheDeletionIsCommitted) {
  const std::string name = unique("committing");
  auto deleter = named_store(name)->open(kItems, OpenMode::input_output);
  Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(db_->conninfo());
  pg::Connected blocker = pg::PgConnection::connect(*settings, {});
  ASSERT_TRUE(deleter.status.ok() && blocker.status.ok());
  auto block = [&](const char* code) {
    for (const std::string& sql : {std::string("BEGIN"), "SELECT 1 FROM itens WHERE k0 = '" +
                                                          std::string(code) + "' FOR UPDATE"}) {
      ASSERT_TRUE(blocker.connection->execute(sql, pg::Deadline::after(seconds(10))).ok());
    }
  };
  auto advisory_locks_held = [&] {
    return db_->value("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE "
                      "l.locktype = 'advisory' AND l.objid <> 0 AND a.application_name = '" +
                      name + "'");
  };
  auto wait_until_waiting = [&] {
    const auto until = steady_clock::now() + seconds(4);
    while (db_->value("SELECT wait_event_type FROM pg_stat_activity WHERE application_name = '" +
                      name + "'") != "Lock" &&
           steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  };

  std::string area = key("A1");
  ASSERT_TRUE(deleter.file->remove(area).ok());
  block("A1");
  std::future<FileStatus> committed =
      std::async(std::launch::async, [&] { return deleter.file->commit(); });
  wait_until_waiting();
  EXPECT_EQ(advisory_locks_held(), "1");  // the DELETE waits, the record stays locked
  ASSERT_TRUE(blocker.connection->execute("COMMIT", pg::Deadline::after(seconds(10))).ok());
  EXPECT_EQ(committed.get().code(), "00");
  EXPECT_EQ(advisory_locks_held(), "0");
  EXPECT_EQ(deleter.file->read(area = key("A1")).code(), "23");

  ASSERT_TRUE(deleter.file->remove(area = key("A2")).ok());
  block("A2");
  EXPECT_EQ(deleter.file->commit().code(), "99");  // after lock_timeout
  ASSERT_TRUE(blocker.connection->execute("COMMIT", pg::Deadline::after(seconds(10))).ok());
  EXPECT_EQ(advisory_locks_held(), "0");
  auto other = db_->store()->open(kItems, OpenMode::input_output);
  EXPECT_EQ(other.file->read(area = key("A2")).code(), "00");
}

// A table whose key columns do not agree with its records (made by hand)
// gives "30" rather than records out of order, or a read that never ends.
TEST_F(PostgresStore, RowsThatAreNotSoundGiveStatus30) {
  db_->execute(
      "DROP TABLE itens; CREATE TABLE itens (seq bigint GENERATED ALWAYS AS IDENTITY, data bytea, "
      "k0 bytea, k1 bytea); COMMENT ON TABLE itens IS 'vrx indexed table 1; record length 12; key "
      "0 at 0 length 2; key 1 at 2 length 5 duplicates'; "
      "INSERT INTO itens (data, k0, k1) VALUES ('A1GRUPO     ', 'A2', 'GRUPO'), "
      "('A2GRUPO     ', 'A1', 'GRUPO'), ('A3GRUPO', 'A3', 'GRUPO')");
  auto file = db_->store()->open(kItems, OpenMode::input_output);
  ASSERT_TRUE(file.status.ok());
  std::string area = key("A1");
  EXPECT_EQ(file.file->start(0, area).code(), "30");  // A2's record before A1's
  EXPECT_EQ(file.file->read(area = key("A3")).code(), "30");  // 7 bytes, not 12
}

// A handle that holds nothing outlives its connection: one attempt at a new
// one, on the next operation. One that held a lock or pending deletions
// gives "30" once (they went with the connection: the server released the
// locks, and the deletions never happened), then carries on.
TEST_F(PostgresStore, ATerminatedConnectionIsMadeAgainUnlessItHeldSomething) {
  const std::string name = unique("terminated");
  auto store = named_store(name);
  auto file = store->open(kItems, OpenMode::input_output);
  auto other = db_->store()->open(kItems, OpenMode::input_output);
  auto terminate = [&] {
    ASSERT_EQ(db_->value("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE "
                         "application_name = '" + name + "'"),
              "t");
  };
  std::string area = key("A1");

  // Holding nothing.
  terminate();
  EXPECT_EQ(file.file->read(area).code(), "00");
  EXPECT_EQ(area, record("A1"));

  // Holding a read lock.
  terminate();
  EXPECT_EQ(file.file->read(area = key("A2")).code(), "30");
  std::string probe = key("A1");
  EXPECT_TRUE(other.file->read(probe).ok());  // released with the connection
  ASSERT_TRUE(other.file->unlock().ok());
  ASSERT_TRUE(other.file->commit().ok());
  EXPECT_EQ(file.file->read(area = key("A2")).code(), "00");

  // Holding pending deletions.
  ASSERT_TRUE(file.file->remove(area = key("A3")).ok());
  ASSERT_TRUE(file.file->unlock().ok());
  terminate();
  EXPECT_EQ(file.file->commit().code(), "30");
  EXPECT_TRUE(other.file->read(probe = key("A3")).ok());  // never deleted
  ASSERT_TRUE(other.file->unlock().ok());
  ASSERT_TRUE(other.file->commit().ok());
  ASSERT_TRUE(file.file->start(0, area = key("A1")).ok());
  ASSERT_TRUE(file.file->read_next(area).ok());
  EXPECT_EQ(area, record("A1"));
  EXPECT_TRUE(file.file->close().ok());
}

// A server process that stops answering (SIGSTOP) gives "30" within the
// answer timeout, never a hang; the handle then connects again.
TEST_F(PostgresStore, AServerThatStopsAnsweringGivesStatus30WithinTheDeadline) {
  if (!testing::PgTestServer::get().ours()) GTEST_SKIP() << "needs a server of the test's own";
  const std::string name = unique("stopped");
  auto file = named_store(name)->open(kItems, OpenMode::input_output);
  ASSERT_TRUE(file.status.ok());
  const int backend = backend_of(name);
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  std::string area = key("A1");
  const auto began = steady_clock::now();
  const FileStatus status = file.file->read(area);
  const auto waited = steady_clock::now() - began;
  ::kill(backend, SIGCONT);
  EXPECT_EQ(status.code(), "30");
  EXPECT_GE(waited, seconds(15));  // the statement timeout could not end it: the process stood still
  EXPECT_LE(waited, seconds(20));
  EXPECT_EQ(file.file->read(area).code(), "00");
}

// Connecting is bounded too: a port that takes the connection and never
// answers.
TEST_F(PostgresStore, ConnectingToAServerThatNeverAnswersGivesStatus30) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  PgStoreOptions options;
  options.connect_timeout = milliseconds(1500);
  Result<std::unique_ptr<PgFileStore>> store = PgFileStore::create(
      "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=x", options);
  ASSERT_TRUE(store.ok());
  const auto began = steady_clock::now();
  EXPECT_EQ((*store)->open(kItems, OpenMode::input).status.code(), "30");
  EXPECT_LT(steady_clock::now() - began, seconds(3));
  ::close(listener);
}

TEST_F(PostgresStore, PasswordsAreNeverPrinted) {
  const std::string secret = "Xq7-secret-pw";
  if (testing::PgTestServer::get().ours()) {
    // The test server asks this role for its password.
    testing::run_sql(testing::PgTestServer::get().conninfo("postgres"),
                     "DO $$BEGIN CREATE ROLE vrx_password_role LOGIN PASSWORD 'right'; "
                     "EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  }
  const testing::PgTestServer& server = testing::PgTestServer::get();
  const std::string host = "host=" + server.value("PGHOST") + " port=" + server.value("PGPORT");
  struct Case {
    const char* what;
    std::string conninfo;
  };
  const Case cases[] = {
      {"a wrong password",
       host + " user=vrx_password_role password=" + secret + " dbname=" + db_->name()},
      {"no server", "host=127.0.0.1 port=1 password=" + secret + " dbname=x"},
      {"no such database", host + " password=" + secret + " dbname=vrx_no_such_database"},
      {"a URI", "postgresql://someone:" + secret + "@127.0.0.1:1/x"},
      {"a URI libpq cannot read", "postgresql://someone:%zz" + secret + "@127.0.0.1:1/x"},
      {"words libpq cannot read", "host=127.0.0.1 password " + secret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::unique_ptr<PgFileAdmin>> admin = PgFileAdmin::create(c.conninfo);
    std::string said = admin.status().message();
    if (admin.ok()) {
      said += (*admin)->display_name();
      Result<CheckReport> checked = (*admin)->check(kItems);
      EXPECT_FALSE(checked.ok());
      said += " " + checked.status().message();
    }
    Result<std::unique_ptr<PgFileStore>> store = PgFileStore::create(c.conninfo);
    if (store.ok()) said += (*store)->display_name();
    EXPECT_THAT(said, Not(HasSubstr("secret"))) << said;
    EXPECT_THAT(said, Not(HasSubstr("%zz")));
  }
  if (server.ours()) {
    Result<std::unique_ptr<PgFileStore>> store = PgFileStore::create(cases[0].conninfo);
    EXPECT_EQ((*store)->open(kItems, OpenMode::input).status.code(), "37");
  }
}

// A server of the test's own, restarted under an open handle.
class PostgresRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    VRX_REQUIRE_POSTGRES();
    if (!testing::PgTestServer::get().ours()) GTEST_SKIP() << "needs a server of the test's own";
    folder_ = std::make_unique<testing::ScratchFolder>();
    ::chmod(folder_->path().c_str(), 0755);
    ASSERT_EQ(server_script("start"), 0);
    std::ifstream in(folder_->path() / "server" / "server.env");
    for (std::string line; std::getline(in, line);) {
      if (auto eq = line.find('='); eq != std::string::npos) {
        server_.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    ASSERT_EQ(server_.value("state"), "running");
    testing::run_sql(server_.conninfo("postgres"), "CREATE DATABASE restarted");
    Result<std::unique_ptr<PgFileAdmin>> admin =
        PgFileAdmin::create(server_.conninfo("restarted"));
    ASSERT_TRUE(testing::load(**admin, kItems, {record("A1"), record("A2"), record("A3")}).ok());
  }
  void TearDown() override {
    if (folder_) server_script("stop");
  }
  int server_script(const char* command) {
    const std::string script = std::string(VANTREXO_SOURCE_DIR) +
                               "/platform/files/pg_test_server.sh " + command + " " +
                               (folder_->path() / "server").string() + " > /dev/null";
    return std::system(("env -u PGHOST " + script).c_str());
  }
  int pg_ctl(const std::string& arguments) {
    const std::string run_as = ::getuid() == 0 ? "runuser -u postgres -- " : "";
    return std::system((run_as + server_.value("BINDIR") + "/pg_ctl -D " +
                        server_.value("PGDATA") + " -w -t 60 " + arguments + " > /dev/null")
                           .c_str());
  }
  std::unique_ptr<PgFileStore> store() {
    return std::move(PgFileStore::create(server_.conninfo("restarted")).value());
  }

  std::unique_ptr<testing::ScratchFolder> folder_;
  testing::PgTestServer server_;
};

// A night's restart: a handle that holds nothing goes on; one in the middle
// of a deletion gives "30" once, its deletions never having happened.
TEST_F(PostgresRestart, FastAndImmediateRestartsLoseOnlyWhatWasHeld) {
  for (const char* mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    auto idle = store()->open(kItems, OpenMode::input);
    auto deleting = store()->open(kItems, OpenMode::input_output);
    ASSERT_TRUE(idle.status.ok() && deleting.status.ok());
    std::string area = key("A1");
    ASSERT_TRUE(deleting.file->remove(area).ok());
    ASSERT_EQ(pg_ctl(std::string("-m ") + mode + " restart"), 0);
    EXPECT_EQ(idle.file->read(area = key("A2")).code(), "00");
    EXPECT_EQ(area, record("A2"));
    EXPECT_EQ(deleting.file->commit().code(), "30");
    EXPECT_EQ(deleting.file->read(area = key("A1")).code(), "00");  // still there
    EXPECT_TRUE(deleting.file->close().ok());
  }
  // A server that stays down: "30" for a handle holding nothing too, and
  // each operation tries once more.
  auto idle = store()->open(kItems, OpenMode::input);
  ASSERT_EQ(pg_ctl("-m immediate stop"), 0);
  std::string area = key("A2");
  EXPECT_EQ(idle.file->read(area).code(), "30");
  EXPECT_EQ(idle.file->read(area).code(), "30");
  ASSERT_EQ(pg_ctl("-l " + server_.value("PGDATA") + "/../server.log restart"), 0);
  EXPECT_EQ(idle.file->read(area).code(), "00");
}

}  // namespace
}  // namespace vrx
