// The cascade benchmark's reference on a small data set of the realistic
// layout: converted from our files, it holds the same records, and deleting a
// brand leaves exactly what dravel-script leaves, every alternate key kept up,
// with a log or without.
#include "bench/isam_reference.h"

#include <db.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/cascade_support.h"
#include "platform/files/sqlite_admin.h"
#include "tools/vrx/data_generator.h"

namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "isam-reference-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Entries in one tree of a converted file, read without the environment.
std::size_t entries(const fs::path& folder, const std::string& file, std::size_t key) {
  DB* db = nullptr;
  if (db_create(&db, nullptr, 0) != 0) return 0;
  const std::string path = (folder / (file + ".db")).string();
  const std::string tree = "key" + std::to_string(key);
  std::size_t n = 0;
  DBC* cursor = nullptr;
  if (db->open(db, nullptr, path.c_str(), tree.c_str(), DB_BTREE, DB_RDONLY, 0) == 0 &&
      db->cursor(db, nullptr, &cursor, 0) == 0) {
    DBT k{}, v{};
    while (cursor->get(cursor, &k, &v, DB_NEXT) == 0) ++n;
    cursor->close(cursor);
  } else {
    ADD_FAILURE() << "cannot read " << path << " " << tree;
  }
  db->close(db, 0);
  return n;
}

// Every alternate key has one entry per record; the records of the three
// files together.
std::size_t records_checked(const fs::path& folder) {
  std::size_t total = 0;
  for (const auto& [file, keys] :
       {std::pair<std::string, std::size_t>{"PRODUTO", 5}, {"HISTVAL", 1}, {"HISTMOV", 2}}) {
    const std::size_t records = entries(folder, file, 0);
    for (std::size_t key = 1; key < keys; ++key) {
      EXPECT_EQ(entries(folder, file, key), records) << file << " key " << key;
    }
    total += records;
  }
  return total;
}

class IsamReference : public ::testing::TestWithParam<bench::IsamLogging> {};

TEST_P(IsamReference, DeletesWhatDravelScriptDeletes) {
  ScratchFolder scratch;
  const fs::path drive = scratch.path() / "drive";
  const fs::path isam = scratch.path() / "isam";
  vrx::tool::DataSetPlan plan;
  plan.brands = 3;
  // More than a commit group of records per brand, when logged.
  plan.products_per_brand = 80;
  plan.value_history_per_product = 4;
  plan.movement_history_per_product = 6;
  plan.products_without_history_every = 7;
  plan.movements_by_date = true;
  plan.brands_interleaved = true;
  plan.brand_key_repeat_every = 10;  // products 8 and 9, 18 and 19... share a brand key
  plan.user_name = "BENCH";
  vrx::SqliteFileAdmin admin(drive);
  ASSERT_TRUE(vrx::tool::generate_data_set(admin, plan).ok());
  ASSERT_EQ(bench::convert_to_isam(drive, isam), "");

  std::string failure;
  EXPECT_EQ(bench::isam_remaining_keys(isam, failure), bench::remaining_keys(drive)) << failure;
  EXPECT_EQ(static_cast<std::int64_t>(records_checked(isam)), bench::count_all(drive));

  // The middle brand, then the first, whose first product's brand key is
  // where the deletion starts.
  for (std::size_t b : {1, 0}) {
    const std::string brand = vrx::tool::brand_code(b);
    SCOPED_TRACE(brand);
    const std::int64_t before = bench::count_all(drive);
    const bench::ChildRun child =
        bench::run_dravel_script(drive, "type " + brand + "\nkey 13\nkey 13\n", "BENCH");
    ASSERT_EQ(child.failure, "");
    ASSERT_EQ(child.status, 0);
    const std::int64_t deleted = before - bench::count_all(drive);

    const bench::IsamRun run = bench::run_isam_cascade(isam, brand, GetParam());
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.products, plan.products_per_brand);
    EXPECT_EQ(static_cast<std::int64_t>(run.records_deleted), deleted);
    EXPECT_EQ(bench::isam_remaining_keys(isam, failure), bench::remaining_keys(drive)) << failure;
    EXPECT_EQ(static_cast<std::int64_t>(records_checked(isam)), bench::count_all(drive));
  }
}

INSTANTIATE_TEST_SUITE_P(Logging, IsamReference,
                         ::testing::Values(bench::IsamLogging::none, bench::IsamLogging::logged),
                         [](const ::testing::TestParamInfo<bench::IsamLogging>& param) {
                           return param.param == bench::IsamLogging::none ? "NoLog" : "Logged";
                         });

}  // namespace
