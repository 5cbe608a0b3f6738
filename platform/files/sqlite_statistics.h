// What the SQLite backend's checkpoints have cost this process so far (they
// run on a thread of their own; see checkpointer.h), for
// VANTREXO_ENGINE_STATS and the benchmarks.
#ifndef PLATFORM_FILES_SQLITE_STATISTICS_H_
#define PLATFORM_FILES_SQLITE_STATISTICS_H_

#include <cstdint>

namespace vrx {

struct CheckpointStatistics {
  std::uint64_t checkpoints = 0;  // made by the checkpointing thread
  std::uint64_t failed = 0;       // of them, ended by an error (tried again later)
  int last_error = 0;             // SQLite's code for the last of those
  std::uint64_t pages_copied = 0;
  double seconds = 0;       // spent in them
  std::uint64_t waits = 0;  // commits that waited for a checkpoint: the log was full
  double wait_seconds = 0;
};

// Safe from any thread.
CheckpointStatistics checkpoint_statistics();

}  // namespace vrx

#endif  // PLATFORM_FILES_SQLITE_STATISTICS_H_
