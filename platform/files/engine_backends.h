// The engine's tests on both backends from one suite: for each test, a
// store with its administrative operations (SQLite: a scratch drive;
// PostgreSQL: a database of its own on the test server). Test-only.
//
//   class RecordLocks : public ::testing::TestWithParam<Backend> ...
//   VRX_INSTANTIATE_FOR_BOTH_BACKENDS(RecordLocks);
// names the tests Sqlite/RecordLocks.X/0 and Postgres/RecordLocks.X/0; the
// latter need the test server (ctest's fixture, by the name).
#ifndef PLATFORM_FILES_ENGINE_BACKENDS_H_
#define PLATFORM_FILES_ENGINE_BACKENDS_H_

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "platform/files/engine_test_support.h"
#include "platform/files/file_admin.h"
#include "platform/files/pg_test_support.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace vrx::testing {

enum class Backend { sqlite, postgres };

inline const char* backend_name(Backend backend) {
  return backend == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// Names the parameter in the tests' names: Postgres/Suite.Test/PostgreSQL.
inline void PrintTo(Backend backend, std::ostream* out) { *out << backend_name(backend); }

#define VRX_INSTANTIATE_FOR_BOTH_BACKENDS(suite)                                        \
  INSTANTIATE_TEST_SUITE_P(Sqlite, suite,                                               \
                           ::testing::Values(::vrx::testing::Backend::sqlite));         \
  INSTANTIATE_TEST_SUITE_P(Postgres, suite,                                             \
                           ::testing::Values(::vrx::testing::Backend::postgres))

// Skips (or under CI=true fails) a PostgreSQL test without a server.
#define VRX_REQUIRE_BACKEND(backend)                                  \
  do {                                                                \
    if ((backend) == ::vrx::testing::Backend::postgres) VRX_REQUIRE_POSTGRES(); \
  } while (0)

// One test's store and administrative operations on a backend.
class TestStore {
 public:
  explicit TestStore(Backend backend) : backend_(backend) {
    if (backend == Backend::sqlite) {
      drive_ = std::make_unique<ScratchFolder>();
      store_ = std::make_unique<SqliteFileStore>(drive_->path());
      admin_ = std::make_unique<SqliteFileAdmin>(drive_->path());
    } else {
      database_ = std::make_unique<TestDatabase>();
      store_ = database_->store();
      admin_ = database_->admin();
    }
  }
  Backend backend() const { return backend_; }
  FileStore& store() { return *store_; }
  FileAdmin& admin() { return *admin_; }
  // PostgreSQL only.
  const TestDatabase& database() const { return *database_; }
  // SQLite only.
  const std::filesystem::path& drive() const { return drive_->path(); }

 private:
  Backend backend_;
  std::unique_ptr<ScratchFolder> drive_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<FileStore> store_;
  std::unique_ptr<FileAdmin> admin_;
};

}  // namespace vrx::testing

#endif  // PLATFORM_FILES_ENGINE_BACKENDS_H_
