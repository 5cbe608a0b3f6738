// What the PostgreSQL backend has cost this process so far, every handle
// and administrative operation together (for VANTREXO_ENGINE_STATS and the
// benchmarks).
#ifndef PLATFORM_FILES_PG_STATISTICS_H_
#define PLATFORM_FILES_PG_STATISTICS_H_

#include <cstdint>

namespace vrx {

struct PgEngineStatistics {
  std::uint64_t round_trips = 0;  // waits for the server's answers to what was sent
  std::uint64_t statements = 0;   // statements sent
  std::uint64_t commits = 0;      // commits that deleted records
  std::uint64_t connections = 0;  // connections made (opens, and connecting again)
  double wait_seconds = 0;        // time spent waiting for the server
};

// Safe from any thread.
PgEngineStatistics pg_engine_statistics();

}  // namespace vrx

#endif  // PLATFORM_FILES_PG_STATISTICS_H_
