// The SQLite backend seen from outside: how opens fail, what its
// administrative operations make and find in the file, and a full disk.
// (What both backends do alike: file_admin_test.cc.)
#include "platform/files/sqlite_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <random>

#include "platform/files/engine_test_support.h"

namespace vrx {
namespace {

using testing::describe;
using testing::make_record;
using testing::small_file;
using testing::small_records;

TEST(DriveMapping, MapsTheCatalogueFolderUnderTheDrive) {
  EXPECT_EQ(map_catalogue_path("\\VantrexoSistemica\\ORV\\Arquivos\\PRODUTO.VRX", "/srv/c"),
            std::filesystem::path("/srv/c/VantrexoSistemica/ORV/Arquivos/PRODUTO.VRX"));
  EXPECT_EQ(map_catalogue_path("\\Dados\\produto.Vrx", "/"),
            std::filesystem::path("/Dados/produto.Vrx"));

}

// One kind of unusable file per row. A failed open must leave the file
// byte for byte as it was and create nothing beside it.
TEST(OpenStatus, TellsTheKindsOfUnusableFileApart) {
  const FileDescription wanted = small_file();
  struct Row {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    OpenMode mode;
    const char* expected;
    bool needs_non_root = false;
    // The open got as far as reading the file: SQLite's own log and shared
    // index may be left beside it, the log empty.
    bool read_inside = false;
  };
  auto write_bytes = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  // The administrative operations of the drive small_file()'s file `p` is under.
  auto admin_for = [](const std::filesystem::path& p) {
    return SqliteFileAdmin(p.parent_path().parent_path());
  };
  auto our_file = [&](const std::filesystem::path& p, const FileDescription& d) {
    SqliteFileAdmin admin = admin_for(p);
    ASSERT_TRUE(testing::load(admin, d, small_records(300)).ok());
    std::filesystem::remove(p.string() + ".lck");
  };
  // Our file, its schema then changed by `sql` (with the sqlite3 shell, say).
  auto changed = [&](std::string sql) {
    return [&, sql](const std::filesystem::path& p) {
      our_file(p, wanted);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    };
  };
  // The table of records made again, its records kept, with seq declared so.
  auto with_seq = [](const std::string& declared) {
    return "CREATE TABLE copy(seq " + declared +
           ", k0 BLOB NOT NULL UNIQUE, k1 BLOB NOT NULL, k2 BLOB NOT NULL, data BLOB NOT NULL); "
           "INSERT INTO copy SELECT * FROM records; DROP TABLE records; "
           "ALTER TABLE copy RENAME TO records; CREATE INDEX records_k1 ON records(k1, seq); "
           "CREATE UNIQUE INDEX records_k2 ON records(k2);";
  };
  std::mt19937 random(7);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  const Row rows[] = {
      {"missing", [](const auto&) {}, OpenMode::input, "35"},
      {"missing, input-output", [](const auto&) {}, OpenMode::input_output, "35"},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, OpenMode::input,
       "37"},
      {"zero length", [&](const auto& p) { write_bytes(p, ""); }, OpenMode::input, "30"},
      {"zero length, input-output", [&](const auto& p) { write_bytes(p, ""); },
       OpenMode::input_output, "30"},
      {"random bytes", [&](const auto& p) { write_bytes(p, noise); }, OpenMode::input_output, "30"},
      {"truncated database",
       [&](const auto& p) {
         our_file(p, wanted);
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 4096);
       },
       OpenMode::input, "30"},
      {"database cut inside a page",
       [&](const auto& p) {
         our_file(p, wanted);
         std::filesystem::resize_file(p, std::filesystem::file_size(p) - 100);
       },
       OpenMode::input_output, "30"},
      {"foreign SQLite database",
       [](const auto& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       OpenMode::input, "39"},
      {"our file with another record length",
       [&](const auto& p) {
         FileDescription other = wanted;
         other.record_length = 41;
         ASSERT_TRUE(admin_for(p).create(other).ok());
       },
       OpenMode::input, "39"},
      {"our file with other keys",
       [&](const auto& p) {
         FileDescription other = wanted;
         other.keys[1].duplicates = false;
         ASSERT_TRUE(admin_for(p).create(other).ok());
       },
       OpenMode::input_output, "39"},
      // Our file with its description, whose schema is not what that
      // description implies (changed with the sqlite3 shell, say): damaged.
      {"our file that has lost a key's index (writable_schema)",
       [&](const auto& p) {
         our_file(p, wanted);
         ASSERT_EQ(testing::drop_from_schema(p, "records_k2"), "");
       },
       OpenMode::input, "30", false, true},
      {"our file whose key index has other columns",
       changed("DROP INDEX records_k1; CREATE INDEX records_k1 ON records(k1);"),
       OpenMode::input_output, "30", false, true},
      {"our file whose unique key index admits duplicates",
       changed("DROP INDEX records_k2; CREATE INDEX records_k2 ON records(k2);"), OpenMode::input,
       "30", false, true},
      {"our file whose key index covers only some records",
       changed("DROP INDEX records_k2; "
               "CREATE UNIQUE INDEX records_k2 ON records(k2) WHERE seq > 1;"),
       OpenMode::input, "30", false, true},
      {"our file whose sequence numbers are no longer row ids", changed(with_seq("INTEGER")),
       OpenMode::input_output, "30", false, true},
      {"our file whose sequence numbers may be given again (no AUTOINCREMENT)",
       changed(with_seq("INTEGER PRIMARY KEY")), OpenMode::input, "30", false, true},
      {"our file whose records' column has another name",
       changed("ALTER TABLE records RENAME COLUMN data TO dados;"), OpenMode::input_output, "30",
       false, true},
      {"our file without its table of records", changed("DROP TABLE records;"), OpenMode::input,
       "30", false, true},
      {"input-output on a read-only file",
       [&](const auto& p) {
         our_file(p, wanted);
         std::filesystem::permissions(p, std::filesystem::perms::owner_read);
       },
       OpenMode::input_output, "37"},
      {"no permission to read",
       [&](const auto& p) {
         our_file(p, wanted);
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       OpenMode::input, "37", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_non_root && ::geteuid() == 0) {
      continue;  // root reads whatever the permissions say
    }
    testing::ScratchFolder drive;
    std::filesystem::path path = map_catalogue_path(wanted.catalogue_path, drive.path());
    std::filesystem::create_directories(path.parent_path());
    row.make(path);
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    std::set<std::string> names_before = testing::names_in(path.parent_path());
    bool regular = std::filesystem::is_regular_file(path);
    std::string bytes_before = regular ? testing::file_bytes(path) : "";

    SqliteFileStore store(drive.path());
    OpenResult opened = store.open(wanted, row.mode);
    EXPECT_EQ(opened.status.code(), row.expected);
    EXPECT_EQ(opened.file, nullptr);
    std::set<std::string> names_after = testing::names_in(path.parent_path());
    if (row.read_inside) {
      names_after.erase(path.filename().string() + "-shm");
      std::error_code ec;
      if (names_after.erase(path.filename().string() + "-wal") != 0) {
        EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal", ec), 0u);
      }
    }
    EXPECT_EQ(names_after, names_before);
    if (regular) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read);
      EXPECT_EQ(testing::file_bytes(path), bytes_before);
    }
  }
}

// A browse open has no use for the lock file and does not make it; the
// first open that reads through locks does.
TEST(OpenStatus, OpensASoundFileInEachModeAndMakesTheLockFileWhenMissing) {
  testing::ScratchFolder drive;
  const FileDescription d = small_file();
  std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive.path());
  SqliteFileAdmin admin(drive.path());
  ASSERT_TRUE(testing::load(admin, d, small_records(10)).ok());
  std::filesystem::remove(path.string() + ".lck");
  SqliteFileStore store(drive.path());
  for (OpenMode mode : {OpenMode::browse, OpenMode::input, OpenMode::input_output}) {
    SCOPED_TRACE(testing::mode_name(mode));
    OpenResult opened = store.open(d, mode);
    ASSERT_TRUE(opened.status.ok()) << opened.status.code();
    EXPECT_EQ(std::filesystem::exists(path.string() + ".lck"), mode != OpenMode::browse);
    EXPECT_TRUE(opened.file->close().ok());
    EXPECT_EQ(opened.file->close().code(), "42");
    std::string area(40, ' ');
    EXPECT_EQ(opened.file->read(area).code(), "47");
    EXPECT_EQ(opened.file->remove(area).code(), "49");
  }
  // Reading, with or without the locks, never needs to write the file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  for (OpenMode mode : {OpenMode::browse, OpenMode::input}) {
    EXPECT_EQ(store.open(d, mode).status.code(), "00") << testing::mode_name(mode);
  }
  // The journal mode chosen at creation stays.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* mode = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  sqlite3_close(db);
}

// The schema of a file as SQLite keeps it: tables, indexes and their statements.
std::string schema_of(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::string schema;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master "
                       "ORDER BY type, name",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) {
        schema += reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        schema += c == 3 ? "\n" : " | ";
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return schema;
}

// A file made by a load has the shape of one made empty, indexes and all
// (its alternate keys indexed after its records, by the same statements).
TEST(Admin, AFileMadeByALoadHasTheShapeOfOneMadeEmpty) {
  testing::ScratchFolder drive;
  SqliteFileAdmin admin(drive.path());
  const FileDescription loaded = small_file();
  FileDescription empty = small_file();
  empty.catalogue_path = "\\Dados\\VAZIO.VRX";
  ASSERT_TRUE(testing::load(admin, loaded, small_records(200)).ok());
  ASSERT_TRUE(admin.create(empty).ok());
  const std::string schema = schema_of(admin.path_of(empty));
  EXPECT_NE(schema.find("CREATE UNIQUE INDEX records_k2"), std::string::npos);
  EXPECT_EQ(schema_of(admin.path_of(loaded)), schema);
}

TEST(Admin, CheckFindsAKeyThatNoLongerMatchesItsRecord) {
  testing::ScratchFolder drive;
  SqliteFileAdmin admin(drive.path());
  const FileDescription d = small_file();
  const std::filesystem::path path = admin.path_of(d);
  ASSERT_TRUE(testing::load(admin, d, small_records(20)).ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET k1 = x'000000000000' WHERE seq = 3", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::vector<std::string> problems = testing::check_problems(admin, d);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("key 1"), std::string::npos) << problems[0];
}

// A full disk is a status, not a crash, and costs at most the deletions not
// yet committed. A limit on the size of files written stands in for the full
// disk, in a child process so that the limit stays there.
TEST(Deletion, FullDiskGivesStatus30AndLeavesTheFileSound) {
  testing::ScratchFolder drive;
  SqliteFileAdmin admin(drive.path());
  const FileDescription d = small_file();
  ASSERT_TRUE(testing::load(admin, d, small_records(1000)).ok());
  const std::string before = testing::dump(admin, d, 0);

  pid_t child = ::fork();
  if (child == 0) {
    OpenResult opened = SqliteFileStore(drive.path()).open(d, OpenMode::input_output);
    if (!opened.status.ok()) ::_exit(1);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16 * 1024, 16 * 1024};  // the log cannot grow past 16 KiB
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string area(40, '\0');
    if (!opened.file->start(0, area).ok()) ::_exit(2);
    FileStatus last;
    while ((last = opened.file->read_next(area)).ok() && (last = opened.file->remove(area)).ok()) {
    }
    if (last.code() == "30") ::_exit(0);                    // failed while deleting
    if (last.code() != "10") ::_exit(3);                    // something else went wrong
    ::_exit(opened.file->commit().code() == "30" ? 0 : 4);  // or when committing
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_THAT(testing::check_problems(admin, d), ::testing::IsEmpty());
  EXPECT_EQ(testing::dump(admin, d, 0), before);  // the failed group was rolled back
}

// A commit that meets a full disk reports it, and none of its deletions is
// done: the records stay, free for others. Nothing is left over for a later
// operation to report, and the handle goes on deleting and committing.
TEST(Deletion, CommitThatMeetsAFullDiskUndoesItsDeletionsAndReportsThem) {
  testing::ScratchFolder drive;
  const FileDescription d =
      describe("\\Dados\\GRANDE.VRX", 2000, {{0, 4, false}, {4, 6, true}, {10, 5, false}});
  std::vector<std::string> records;
  for (int i = 0; i < 500; ++i) {
    char code[16], group[16], alt[16];
    std::snprintf(code, sizeof code, "%04d", i);
    std::snprintf(group, sizeof group, "G%05d", i % 7);
    std::snprintf(alt, sizeof alt, "A%04d", i);
    records.push_back(make_record(2000, {{0, code}, {4, group}, {10, alt}}));
  }
  SqliteFileAdmin admin(drive.path());
  ASSERT_TRUE(testing::load(admin, d, records).ok());

  pid_t child = ::fork();
  if (child == 0) {
    SqliteFileStore store(drive.path());
    OpenResult opened = store.open(d, OpenMode::input_output);
    OpenResult other = store.open(d, OpenMode::input_output);
    if (!opened.status.ok() || !other.status.ok()) ::_exit(1);
    IndexedFile& file = *opened.file;
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16 * 1024, RLIM_INFINITY};  // the log cannot grow past 16 KiB
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (std::size_t n = 0; n + 1 < records.size(); ++n) {
      if (!file.remove(records[n]).ok()) ::_exit(2);
    }
    if (file.commit().code() != "30") ::_exit(3);
    limit.rlim_cur = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string area = records[0];
    if (!other.file->read(area).ok() || !other.file->unlock().ok()) ::_exit(4);  // free again
    if (!file.unlock().ok()) ::_exit(5);  // nothing left over to report
    if (!file.remove(records.back()).ok()) ::_exit(6);
    if (!file.commit().ok()) ::_exit(7);
    ::_exit(file.close().ok() && other.file->close().ok() ? 0 : 8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The failed commit's deletions are undone; the one after it stays.
  EXPECT_THAT(testing::check_problems(admin, d), ::testing::IsEmpty());
  records.pop_back();
  const std::string after = testing::dump(admin, d, 0);
  EXPECT_EQ(after.size() / 2000, records.size());
  EXPECT_TRUE(after == testing::concatenate(records));
}

}  // namespace
}  // namespace vrx
