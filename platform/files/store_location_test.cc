// Where the programs find their files: the environment's choice between a
// database and the files under a drive, and the store and administrative
// operations made for each.
#include "platform/files/store_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/files/pg_admin.h"
#include "platform/files/pg_store.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace vrx {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sets (or, with nullopt, unsets) a variable for the scope.
class Variable {
 public:
  Variable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Variable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StoreLocation, TheEnvironmentChoosesADatabaseOnlyWhenOneIsNamed) {
  struct Case {
    std::optional<std::string> database, drive;
    bool is_database;
    std::string where;  // the connection string, or the drive
  };
  const Case cases[] = {
      {"host=server dbname=estoque", "/srv/c", true, "host=server dbname=estoque"},
      {"postgresql://maria@server/estoque", std::nullopt, true,
       "postgresql://maria@server/estoque"},
      {"", "/srv/c", false, "/srv/c"},
      {std::nullopt, "/mnt/drive", false, "/mnt/drive"},
      {std::nullopt, "", false, "/"},
      {std::nullopt, std::nullopt, false, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Variable database("VANTREXO_DATABASE", c.database);
    Variable drive("VANTREXO_DRIVE", c.drive);
    const StoreLocation location = StoreLocation::from_environment();
    EXPECT_EQ(location.is_database(), c.is_database);
    EXPECT_EQ(c.is_database ? location.conninfo() : location.drive().string(), c.where);
  }
}

TEST(StoreLocation, MakesTheStoreAndTheAdministrationOfItsBackend) {
  const StoreLocation files = StoreLocation::files_under("/srv/c");
  Result<std::unique_ptr<FileStore>> store = make_file_store(files);
  ASSERT_TRUE(store.ok());
  ASSERT_NE(dynamic_cast<SqliteFileStore*>(store->get()), nullptr);
  EXPECT_EQ(dynamic_cast<SqliteFileStore*>(store->get())->drive(), "/srv/c");
  Result<std::unique_ptr<FileAdmin>> admin = make_file_admin(files);
  ASSERT_TRUE(admin.ok());
  EXPECT_NE(dynamic_cast<SqliteFileAdmin*>(admin->get()), nullptr);
  EXPECT_EQ(files.display_name(), "the files under /srv/c");
  EXPECT_THAT(engine_statistics_in_words(files), HasSubstr("checkpoints "));

  // The server is first met when a file is opened: nothing connects here.
  const StoreLocation database = StoreLocation::database("host=127.0.0.1 port=1 dbname=estoque");
  store = make_file_store(database);
  ASSERT_TRUE(store.ok());
  EXPECT_NE(dynamic_cast<PgFileStore*>(store->get()), nullptr);
  admin = make_file_admin(database);
  ASSERT_TRUE(admin.ok());
  EXPECT_NE(dynamic_cast<PgFileAdmin*>(admin->get()), nullptr);
  EXPECT_THAT(engine_statistics_in_words(database), HasSubstr("round trips "));
}

// A connection string may hold a password: no message repeats it, not even
// one about a string that cannot be read.
TEST(StoreLocation, NoMessageShowsThePassword) {
  const StoreLocation readable =
      StoreLocation::database("postgresql://maria:s3gr3d0@server:5433/estoque");
  EXPECT_EQ(readable.display_name(), "database maria@server:5433/estoque");
  for (const char* unreadable :
       {"postgresql://maria:s3gr3d0@server:5433/estoque?sslmode", "password=s3gr3d0 host='"}) {
    SCOPED_TRACE(unreadable);
    const StoreLocation location = StoreLocation::database(unreadable);
    Result<std::unique_ptr<FileStore>> store = make_file_store(location);
    ASSERT_FALSE(store.ok());
    EXPECT_THAT(store.status().message(), Not(HasSubstr("s3gr3d0")));
    Result<std::unique_ptr<FileAdmin>> admin = make_file_admin(location);
    ASSERT_FALSE(admin.ok());
    EXPECT_THAT(admin.status().message(), Not(HasSubstr("s3gr3d0")));
    EXPECT_THAT(location.display_name(), Not(HasSubstr("s3gr3d0")));
  }
}

}  // namespace
}  // namespace vrx
