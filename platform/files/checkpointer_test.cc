// Checkpoints made off the committing thread: a program that commits one
// deletion after another keeps its write-ahead log small, and what it
// committed ends in the file itself once it has closed.
#include "platform/files/checkpointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/engine_test_support.h"
#include "platform/files/sqlite_store.h"

namespace vrx {
namespace {

using sqlite_detail::Checkpointer;
using testing::make_record;

// Small limits for the test's files; the defaults again at the end.
class SmallLog {
 public:
  SmallLog(std::uint64_t start, std::uint64_t max) { Checkpointer::shared().set_limits(start, max); }
  ~SmallLog() { Checkpointer::shared().set_limits(16u << 20, 128u << 20); }
  SmallLog(const SmallLog&) = delete;
  SmallLog& operator=(const SmallLog&) = delete;
};

TEST(Checkpoints, KeepTheLogBoundedAndLeaveEverythingInTheFileAtClose) {
  constexpr std::uint64_t kStart = 64 << 10, kMax = 256 << 10;
  SmallLog limits(kStart, kMax);
  testing::ScratchFolder drive;
  // Two keys, the second scattered: each deletion changes pages all over.
  const FileDescription d =
      testing::describe("\\D\\LOG.VRX", 300, {{0, 6, false}, {6, 6, true}});
  std::vector<std::string> records;
  for (int i = 0; i < 3000; ++i) {
    char code[7], scattered[7];
    std::snprintf(code, sizeof code, "%06d", i);
    std::snprintf(scattered, sizeof scattered, "%06d", (i * 7919) % 3000);
    records.push_back(make_record(300, {{0, code}, {6, scattered}}));
  }
  const std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive.path());
  ASSERT_TRUE(testing::load(path, d, records).ok);
  const std::filesystem::path wal = path.string() + "-wal";

  const CheckpointStatistics before = checkpoint_statistics();
  SqliteFileStore store(drive.path());
  OpenResult opened = store.open(d, OpenMode::input_output);
  ASSERT_TRUE(opened.status.ok());
  std::uintmax_t largest_log = 0;
  for (int i = 0; i < 3000; i += 2) {
    ASSERT_TRUE(opened.file->remove(records[static_cast<std::size_t>(i)]).ok());
    ASSERT_TRUE(opened.file->commit().ok());
    std::error_code ec;
    largest_log = std::max(largest_log, std::filesystem::file_size(wal, ec));
  }
  const CheckpointStatistics after = checkpoint_statistics();
  EXPECT_GT(after.checkpoints, before.checkpoints);
  EXPECT_EQ(after.failed, before.failed) << sqlite3_errstr(after.last_error);
  // Well under the 1,500 commits' worth of pages, which would be megabytes.
  EXPECT_LE(largest_log, kMax + (64u << 10)) << "the log grew unchecked";

  ASSERT_TRUE(opened.file->close().ok());
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0)
      << "the last connection to close made no final checkpoint";
  std::string expected;
  for (int i = 1; i < 3000; i += 2) expected += records[static_cast<std::size_t>(i)];
  EXPECT_EQ(testing::dump(path, d, 0), expected);
}

}  // namespace
}  // namespace vrx
