#include "platform/files/test_hooks.h"

#ifdef VRX_TEST_HOOKS

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/sqlite_file_layer.h"

namespace vrx::test_hooks {
namespace {

using sqlite_detail::below;
using sqlite_detail::LayerFile;
using sqlite_detail::layer_over;
using sqlite_detail::open_below;
using sqlite_detail::passing_methods;

long env_number(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atol(value) : 0;
}

struct Counter {
  long count = 0;
  long kill_after = env_number("VRX_KILL_AFTER_OPERATION");
  long delay_us = env_number("VRX_OPERATION_DELAY_US");
  const char* count_file = std::getenv("VRX_OPERATION_COUNT_FILE");
  ~Counter() {
    if (count_file == nullptr) return;
    if (std::FILE* out = std::fopen(count_file, "w")) {
      std::fprintf(out, "%ld\n", count);
      std::fclose(out);
    }
  }
};

Counter& counter() {
  static Counter c;
  return c;
}

// An SQLite layer over the default one that fails the N-th write or sync of
// any file (VRX_FAIL_WRITE=N, counted together) once, as a failing disk
// would; VRX_WRITE_COUNT_FILE gets the number of writes and syncs at exit.
sqlite3_vfs* lower_vfs = nullptr;
sqlite3_vfs fault_vfs;
sqlite3_io_methods fault_methods;
long fail_at = 0;
std::atomic<long> writes{0};

bool fails_now() { return ++writes == fail_at; }

int fault_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (fails_now()) return SQLITE_IOERR_WRITE;
  return below(f)->pMethods->xWrite(below(f), b, n, o);
}
int fault_sync(sqlite3_file* f, int flags) {
  if (fails_now()) return SQLITE_IOERR_FSYNC;
  return below(f)->pMethods->xSync(below(f), flags);
}
int fault_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  return open_below(lower_vfs, name, f, sizeof(LayerFile), &fault_methods, flags, out_flags);
}

struct FaultLayer {
  long write_count_wanted = 0;
  const char* write_count_file = std::getenv("VRX_WRITE_COUNT_FILE");
  FaultLayer() {
    fail_at = env_number("VRX_FAIL_WRITE");
    if (fail_at == 0 && write_count_file == nullptr) return;
    lower_vfs = sqlite3_vfs_find(nullptr);
    fault_vfs = layer_over(lower_vfs, "vrx-fault", sizeof(LayerFile), fault_open);
    fault_methods = passing_methods();
    fault_methods.xWrite = fault_write;
    fault_methods.xSync = fault_sync;
    sqlite3_vfs_register(&fault_vfs, 1);
  }
  ~FaultLayer() {
    if (write_count_file == nullptr) return;
    if (std::FILE* out = std::fopen(write_count_file, "w")) {
      std::fprintf(out, "%ld\n", writes.load());
      std::fclose(out);
    }
  }
};

FaultLayer fault_layer;

}  // namespace

void count_operation() {
  Counter& c = counter();
  if (c.delay_us > 0) ::usleep(static_cast<useconds_t>(c.delay_us));
  if (++c.count == c.kill_after) ::kill(::getpid(), SIGKILL);
}

}  // namespace vrx::test_hooks

#endif
