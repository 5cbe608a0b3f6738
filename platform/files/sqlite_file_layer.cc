/*
 * Supplies what every VFS layer needs: a method table that forwards each call, a VFS copied from
 * the one below, and an open that places the lower file right after the layer's own bytes. SQLite
 * calls a layer's method on the LayerFile; each pass_ function reaches the lower file through
 * below() and calls the same method there. A layer copies passing_methods() and replaces only the
 * calls it changes. SQLITE_FCNTL_FILE_POINTER is answered with the layer's own file, so
 * shared-memory calls made through that pointer still pass through the layer.
 */
#include "platform/files/sqlite_file_layer.h"

namespace vrx::sqlite_detail {
namespace {

// Each of these requires a file opened by open_below, whose real pointer is already set.
int pass_close(sqlite3_file* f) { return below(f)->pMethods->xClose(below(f)); }
int pass_read(sqlite3_file* f, void* out, int n, sqlite3_int64 offset) {
  return below(f)->pMethods->xRead(below(f), out, n, offset);
}
int pass_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  return below(f)->pMethods->xWrite(below(f), data, n, offset);
}
int pass_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return below(f)->pMethods->xTruncate(below(f), size);
}
int pass_sync(sqlite3_file* f, int flags) { return below(f)->pMethods->xSync(below(f), flags); }
int pass_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return below(f)->pMethods->xFileSize(below(f), size);
}
int pass_lock(sqlite3_file* f, int level) { return below(f)->pMethods->xLock(below(f), level); }
int pass_unlock(sqlite3_file* f, int level) { return below(f)->pMethods->xUnlock(below(f), level); }
int pass_check_reserved(sqlite3_file* f, int* out) {
  return below(f)->pMethods->xCheckReservedLock(below(f), out);
}
int pass_file_control(sqlite3_file* f, int op, void* arg) {
  // Answered here rather than passed down, because the lower file would return itself and callers
  // would skip this layer.
  if (op == SQLITE_FCNTL_FILE_POINTER) {
    *static_cast<sqlite3_file**>(arg) = f;
    return SQLITE_OK;
  }
  return below(f)->pMethods->xFileControl(below(f), op, arg);
}
int pass_sector_size(sqlite3_file* f) { return below(f)->pMethods->xSectorSize(below(f)); }
int pass_device(sqlite3_file* f) { return below(f)->pMethods->xDeviceCharacteristics(below(f)); }
int pass_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return below(f)->pMethods->xShmMap(below(f), page, size, extend, out);
}
int pass_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return below(f)->pMethods->xShmLock(below(f), offset, n, flags);
}
void pass_shm_barrier(sqlite3_file* f) { below(f)->pMethods->xShmBarrier(below(f)); }
int pass_shm_unmap(sqlite3_file* f, int remove) {
  return below(f)->pMethods->xShmUnmap(below(f), remove);
}

}  // namespace

sqlite3_io_methods passing_methods() {
  // Version 2 with null xFetch and xUnfetch, so SQLite makes no memory-mapped reads through these
  // files.
  return {2,
          pass_close,
          pass_read,
          pass_write,
          pass_truncate,
          pass_sync,
          pass_file_size,
          pass_lock,
          pass_unlock,
          pass_check_reserved,
          pass_file_control,
          pass_sector_size,
          pass_device,
          pass_shm_map,
          pass_shm_lock,
          pass_shm_barrier,
          pass_shm_unmap,
          nullptr,
          nullptr};
}

sqlite3_vfs layer_over(sqlite3_vfs* lower, const char* name, std::size_t file_bytes,
                       int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*)) {
  // The copy keeps every other method of the lower VFS; pNext is cleared because the copy is not
  // registered yet.
  sqlite3_vfs vfs = *lower;
  vfs.pNext = nullptr;
  vfs.zName = name;
  // For example, 16 bytes of the layer's own over a lower szOsFile of 120 gives 136, with the
  // lower file starting at byte 16.
  vfs.szOsFile = static_cast<int>(file_bytes) + lower->szOsFile;
  vfs.xOpen = open;
  return vfs;
}

int open_below(sqlite3_vfs* lower, sqlite3_filename name, sqlite3_file* file,
               std::size_t file_bytes, const sqlite3_io_methods* methods, int flags,
               int* out_flags) {
  auto* layer = reinterpret_cast<LayerFile*>(file);
  // Left null until the lower open gives its file methods, so that SQLite never calls the layer's
  // xClose on a file that was never opened.
  layer->base.pMethods = nullptr;
  layer->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + file_bytes);
  const int rc = lower->xOpen(lower, name, layer->real, flags, out_flags);
  if (layer->real->pMethods != nullptr) layer->base.pMethods = methods;
  return rc;
}

}  // namespace vrx::sqlite_detail
