// Checkpoints made off the committing thread: a program that commits one
// deletion after another keeps its write-ahead log small, and what it
// committed ends in the file itself once it has closed.
#include "platform/files/checkpointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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

constexpr std::uint64_t kStart = 64 << 10, kMax = 256 << 10;

// Two keys, the second scattered: each deletion changes pages all over.
const FileDescription kLogFile =
    testing::describe("\\D\\LOG.VRX", 300, {{0, 6, false}, {6, 6, true}});

std::vector<std::string> log_file_records(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    char code[16], scattered[16];
    std::snprintf(code, sizeof code, "%06d", i);
    std::snprintf(scattered, sizeof scattered, "%06d", (i * 7919) % count);
    records.push_back(make_record(300, {{0, code}, {6, scattered}}));
  }
  return records;
}

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(Checkpoints, KeepTheLogBoundedAndLeaveEverythingInTheFileAtClose) {
  SmallLog limits(kStart, kMax);
  testing::ScratchFolder drive;
  const FileDescription& d = kLogFile;
  const std::vector<std::string> records = log_file_records(3000);
  const std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive.path());
  SqliteFileAdmin admin(drive.path());
  ASSERT_TRUE(testing::load(admin, d, records).ok());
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
  EXPECT_EQ(testing::dump(admin, d, 0), expected);
}

// A read transaction in another process keeps the log from being copied
// back and from starting again. The deletion goes on beside it without
// waiting for the log (one commit, the first to find it full, waits for one
// checkpoint): the log grows past its usual size instead. Once the reader
// has gone, the deletion, going on as fast as it can, waits for full logs
// again: the log is copied back, starts again and is cut back to its usual
// size, and everything ends in the file. The deletion's time beside the
// reader and alone are written out (figures, not a test).
TEST(Checkpoints, AReaderInAnotherProgramNeverStallsTheWriter) {
  SmallLog limits(kStart, kMax);
  constexpr int kRecords = 6000, kBesideTheReader = 600;
  const std::vector<std::string> records = log_file_records(kRecords);
  double seconds[2] = {0, 0};
  for (const bool beside_a_reader : {false, true}) {
    SCOPED_TRACE(beside_a_reader ? "beside a reader" : "alone");
    testing::ScratchFolder drive;
    const std::filesystem::path path = map_catalogue_path(kLogFile.catalogue_path, drive.path());
    SqliteFileAdmin admin(drive.path());
    ASSERT_TRUE(testing::load(admin, kLogFile, records).ok());
    const std::filesystem::path wal = path.string() + "-wal";
    std::optional<testing::ShellReader> reader;
    if (beside_a_reader && !reader.emplace(path).reading()) {
      GTEST_SKIP() << "no sqlite3 shell to hold a read transaction (make deps installs it)";
    }

    SqliteFileStore store(drive.path());
    OpenResult opened = store.open(kLogFile, OpenMode::input_output);
    ASSERT_TRUE(opened.status.ok());
    const auto remove = [&](int i) {
      return opened.file->remove(records[static_cast<std::size_t>(i)]).ok() &&
             opened.file->commit().ok();
    };
    const CheckpointStatistics before = checkpoint_statistics();
    std::uintmax_t largest_log = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBesideTheReader; i += 2) {
      ASSERT_TRUE(remove(i));
      largest_log = std::max(largest_log, size_or_zero(wal));
      if (beside_a_reader) {
        ASSERT_LE(checkpoint_statistics().waits - before.waits, 1u) << "a commit waited again";
      }
    }
    seconds[beside_a_reader] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (beside_a_reader) {
      EXPECT_GT(largest_log, 4 * kMax) << "the log did not grow: did the reader hold it?";
      // The one wait is for one checkpoint of a few megabytes, not for the
      // reader (which stays until it is told to end).
      EXPECT_LT(checkpoint_statistics().wait_seconds - before.wait_seconds, 10.0);
      reader->end();
    }
    for (int i = kBesideTheReader; i < kRecords; ++i) ASSERT_TRUE(remove(i));
    EXPECT_LE(size_or_zero(wal), kMax + (64u << 10)) << "the log was not cut back";
    ASSERT_TRUE(opened.file->close().ok());
    std::string expected;
    for (int i = 1; i < kBesideTheReader; i += 2) expected += records[static_cast<std::size_t>(i)];
    EXPECT_EQ(testing::dump(admin, kLogFile, 0), expected);
  }
  std::printf("%d deletions, each committed: %.2f s alone, %.2f s beside a reader\n",
              kBesideTheReader / 2, seconds[0], seconds[1]);
}

}  // namespace
}  // namespace vrx
