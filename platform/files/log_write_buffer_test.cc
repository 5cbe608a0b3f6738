// The log's writes gathered in memory: every commit is in the log file
// before SQLite publishes it, whatever the size of the transaction, and
// a transaction whose pages SQLite had to write out early and read back
// still reads its own pages.
#include "platform/files/log_write_buffer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/files/engine_test_support.h"

namespace vrx {
namespace {

using sqlite_detail::log_buffer_vfs;

// A connection; through the layer with the engine's settings (no sync at
// commit, no automatic checkpoint), else SQLite's own.
class Db {
 public:
  Db(const std::filesystem::path& path, const char* vfs) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
    if (vfs != nullptr) exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  int exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out = "(error)";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(s, 0);
        out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
      } else {
        out = "(" + std::string(sqlite3_errstr(rc)) + ")";
      }
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows from..to-1, each with a 300-byte blob and an indexed random key.
std::string insert_rows(int from, int to) {
  return "WITH RECURSIVE n(x) AS (SELECT " + std::to_string(from) +
         " UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(to - 1) +
         ") INSERT INTO t SELECT x, randomblob(8), randomblob(300) FROM n";
}

class LogWriteBuffer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_NE(log_buffer_vfs(), nullptr);
    Db setup(path_, log_buffer_vfs());
    ASSERT_EQ(setup.exec("PRAGMA page_size = " + std::to_string(GetParam()) +
                         "; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t(a INTEGER PRIMARY KEY, k BLOB, v BLOB);"
                         "CREATE INDEX t_k ON t(k);"),
              SQLITE_OK);
  }

  testing::ScratchFolder folder_;
  std::filesystem::path path_ = folder_.path() / "db";
};

TEST_P(LogWriteBuffer, EveryCommitIsInTheLogFileForOtherConnections) {
  Db writer(path_, log_buffer_vfs());
  Db reader(path_, nullptr);  // another connection, reading the log's file
  // Commits from one page to several times the buffer, and a deletion that
  // changes pages all over the file.
  int rows = 0;
  for (int size : {1, 20, 400, 3000}) {
    ASSERT_EQ(writer.exec(insert_rows(rows, rows + size)), SQLITE_OK);
    rows += size;
    EXPECT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(rows));
  }
  ASSERT_EQ(writer.exec("DELETE FROM t WHERE a % 3 = 0"), SQLITE_OK);
  EXPECT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(rows - (rows + 2) / 3));
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
  // All of it is in the log already: copied back by the other connection.
  EXPECT_EQ(reader.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

TEST_P(LogWriteBuffer, PagesWrittenBeforeTheCommitAreReadBackFromTheLog) {
  Db writer(path_, log_buffer_vfs());
  Db reader(path_, nullptr);
  // A cache of a few pages: SQLite writes changed pages into the log before
  // the commit and reads them back, and rewrites some of them.
  ASSERT_EQ(writer.exec("PRAGMA cache_size = 5; PRAGMA cache_spill = 1"), SQLITE_OK);
  ASSERT_EQ(writer.exec("BEGIN; " + insert_rows(0, 2000) + "; DELETE FROM t WHERE a % 2 = 0;" +
                        "UPDATE t SET v = randomblob(300) WHERE a % 5 = 1; COMMIT"),
            SQLITE_OK);
  EXPECT_EQ(writer.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "1000");
  // A transaction given up after such early writes leaves nothing behind.
  ASSERT_EQ(writer.exec("BEGIN; " + insert_rows(5000, 7000) + "; ROLLBACK"), SQLITE_OK);
  ASSERT_EQ(writer.exec(insert_rows(9000, 9010)), SQLITE_OK);
  EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "1010");
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

TEST_P(LogWriteBuffer, AProgramKilledKeepsWhatItCommittedAndNothingElse) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Db writer(path_, log_buffer_vfs());
    writer.exec(insert_rows(0, 1500));
    // Killed in the middle of a transaction whose frames are partly gathered.
    writer.exec("PRAGMA cache_size = 5; BEGIN; " + insert_rows(1500, 4000));
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  Db reader(path_, nullptr);
  EXPECT_EQ(reader.text("SELECT count(*) FROM t"), "1500");
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(PageSizes, LogWriteBuffer, ::testing::Values(1024, 4096, 65536));

}  // namespace
}  // namespace vrx
