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
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/engine_test_support.h"
#include "platform/files/file_admin.h"
#include "platform/files/pg_test_support.h"
#include "platform/files/sqlite_store.h"

namespace vrx::testing {

enum class Backend { sqlite, postgres };

inline const char* backend_name(Backend backend) {
  return backend == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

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

// The SQLite files' administrative operations on a drive, behind FileAdmin
// (what the tests use of them).
class SqliteTestAdmin : public FileAdmin {
 public:
  explicit SqliteTestAdmin(std::filesystem::path drive) : drive_(std::move(drive)) {}

  Status create(const FileDescription& d) override {
    return from(create_file(path(d), d));
  }
  Result<std::size_t> load(const FileDescription& d, std::istream& in,
                           const LoadProgress& progress) override {
    std::size_t loaded = 0;
    AdminResult r = load_records(path(d), d, in, loaded, progress);
    if (!r.ok) return from(r);
    return loaded;
  }
  Status dump(const FileDescription& d, DumpOrder order, std::ostream& out) override {
    return from(dump_records(path(d), d, order.write_order ? kWriteOrder : order.key, out));
  }
  Result<CheckReport> check(const FileDescription& d) override {
    CheckReport report;
    AdminResult r = check_file(path(d), d, report.problems);
    if (!r.ok && report.problems.empty()) return from(r);
    return report;
  }
  Result<FileFigures> statistics(const FileDescription&) override {
    return Status::not_supported("not in these tests");
  }
  Result<RebuildReport> rebuild(const FileDescription&, const RebuildRequest&) override {
    return Status::not_supported("not in these tests");
  }

 private:
  std::filesystem::path path(const FileDescription& d) const {
    return map_catalogue_path(d.catalogue_path, drive_);
  }
  static Status from(const AdminResult& r) {
    return r.ok ? Status() : Status::damaged(r.message);
  }
  std::filesystem::path drive_;
};

// One test's store and administrative operations on a backend.
class TestStore {
 public:
  explicit TestStore(Backend backend) : backend_(backend) {
    if (backend == Backend::sqlite) {
      drive_ = std::make_unique<ScratchFolder>();
      store_ = std::make_unique<SqliteFileStore>(drive_->path());
      admin_ = std::make_unique<SqliteTestAdmin>(drive_->path());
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

inline Status load(FileAdmin& admin, const FileDescription& d,
                   const std::vector<std::string>& records) {
  std::istringstream in(concatenate(records));
  Result<std::size_t> loaded = admin.load(d, in);
  return loaded.status();
}

inline std::string dump(FileAdmin& admin, const FileDescription& d, std::size_t key) {
  std::ostringstream out;
  Status result = admin.dump(d, DumpOrder::by_key(key), out);
  return result.ok() ? out.str() : "dump failed: " + result.message();
}

// The check's problems, "cannot check: ..." when it could not be made.
inline std::vector<std::string> check_problems(FileAdmin& admin, const FileDescription& d) {
  Result<CheckReport> report = admin.check(d);
  if (!report.ok()) return {"cannot check: " + report.status().message()};
  return report->problems;
}

}  // namespace vrx::testing

#endif  // PLATFORM_FILES_ENGINE_BACKENDS_H_
