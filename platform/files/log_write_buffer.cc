#include "platform/files/log_write_buffer.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vrx::sqlite_detail {
namespace {

constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr sqlite3_int64 kFrameHeaderBytes = 24;

// Laid out at the start of the sqlite3_file space SQLite gives the layer;
// the file of the layer below follows it.
struct alignas(8) LayerFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
  char* buffer;              // kLogBufferBytes, made at the first gathered write
  sqlite3_int64 start;       // the log offset of buffer[0]
  std::size_t used;          // bytes gathered
  std::uint32_t page_size;   // from the log's header; 0 while unknown
  bool page_size_tried;      // read from the file, in vain, since the last header write
  sqlite3_int64 commit_end;  // where the last gathered commit frame ends; 0 none
};

sqlite3_vfs* below = nullptr;
sqlite3_vfs layer_vfs;
sqlite3_io_methods layer_methods;

LayerFile& layer(sqlite3_file* f) { return *reinterpret_cast<LayerFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return layer(f).real; }

std::uint32_t big_endian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The page size a log header gives; 0 for bytes that are no log header.
std::uint32_t header_page_size(const unsigned char* header) {
  if ((big_endian32(header) & 0xFFFFFFFEu) != 0x377F0682u) return 0;
  const std::uint32_t page_size = big_endian32(header + 8);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return 0;
  return page_size;
}

// Writes out what is gathered. Whatever happens, it is no longer gathered:
// after a failure SQLite abandons the transaction those frames belong to.
int flush(LayerFile& f) {
  if (f.used == 0) return SQLITE_OK;
  const std::size_t bytes = std::exchange(f.used, 0);
  return f.real->pMethods->xWrite(f.real, f.buffer, static_cast<int>(bytes), f.start);
}

// The page size from the header already in the file, when there is one.
void learn_page_size(LayerFile& f) {
  if (f.page_size != 0 || f.page_size_tried) return;
  f.page_size_tried = true;
  unsigned char header[kLogHeaderBytes];
  if (f.real->pMethods->xRead(f.real, header, sizeof header, 0) == SQLITE_OK) {
    f.page_size = header_page_size(header);
  }
}

int layer_write(sqlite3_file* file, const void* data, int n, sqlite3_int64 offset) {
  LayerFile& f = layer(file);
  if (!f.log) return f.real->pMethods->xWrite(f.real, data, n, offset);
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (f.used > 0 && offset != f.start + static_cast<sqlite3_int64>(f.used)) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (offset == 0 && n >= kLogHeaderBytes) {
    f.page_size = header_page_size(bytes);
    f.page_size_tried = false;
  } else {
    learn_page_size(f);
  }
  if (f.page_size == 0) {
    // Frames cannot be told apart: nothing is gathered.
    f.commit_end = 0;
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return f.real->pMethods->xWrite(f.real, data, n, offset);
  }
  // A frame's header: a commit frame gives the database size.
  const sqlite3_int64 frame = kFrameHeaderBytes + f.page_size;
  if (offset >= kLogHeaderBytes && (offset - kLogHeaderBytes) % frame == 0 &&
      n >= kFrameHeaderBytes && big_endian32(bytes + 4) != 0) {
    f.commit_end = offset + frame;
  }
  const sqlite3_int64 end = offset + n;
  if (static_cast<std::size_t>(n) > kLogBufferBytes) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (const int rc = f.real->pMethods->xWrite(f.real, data, n, offset); rc != SQLITE_OK) {
      return rc;
    }
  } else {
    if (f.used + static_cast<std::size_t>(n) > kLogBufferBytes) {
      if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    if (f.buffer == nullptr) {
      f.buffer = static_cast<char*>(std::malloc(kLogBufferBytes));
      if (f.buffer == nullptr) return f.real->pMethods->xWrite(f.real, data, n, offset);
    }
    if (f.used == 0) f.start = offset;
    std::memcpy(f.buffer + f.used, data, static_cast<std::size_t>(n));
    f.used += static_cast<std::size_t>(n);
  }
  // The commit frame is complete: into the file before SQLite publishes it.
  if (f.commit_end != 0 && end >= f.commit_end) {
    f.commit_end = 0;
    return flush(f);
  }
  return SQLITE_OK;
}

// Every other use of a log sees the file with everything gathered in it.
int flushed(sqlite3_file* file) {
  LayerFile& f = layer(file);
  return f.log ? flush(f) : SQLITE_OK;
}

int layer_close(sqlite3_file* file) {
  LayerFile& f = layer(file);
  const int flushed_rc = flushed(file);
  std::free(std::exchange(f.buffer, nullptr));
  const int rc = f.real->pMethods->xClose(f.real);
  return flushed_rc != SQLITE_OK ? flushed_rc : rc;
}
int layer_read(sqlite3_file* file, void* out, int n, sqlite3_int64 offset) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xRead(real(file), out, n, offset);
}
int layer_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xTruncate(real(file), size);
}
int layer_sync(sqlite3_file* file, int flags) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xSync(real(file), flags);
}
int layer_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileSize(real(file), size);
}
int layer_lock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xLock(real(file), level);
}
int layer_unlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}
int layer_check_reserved(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int layer_file_control(sqlite3_file* file, int op, void* arg) {
  if (op == SQLITE_FCNTL_FILE_POINTER) {
    *static_cast<sqlite3_file**>(arg) = file;
    return SQLITE_OK;
  }
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int layer_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int layer_device(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int layer_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
}
int layer_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void layer_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int layer_shm_unmap(sqlite3_file* file, int remove) {
  return real(file)->pMethods->xShmUnmap(real(file), remove);
}

int layer_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  LayerFile& f = layer(file);
  f.base.pMethods = nullptr;
  f.real = reinterpret_cast<sqlite3_file*>(&f + 1);
  f.log = (flags & SQLITE_OPEN_WAL) != 0;
  f.buffer = nullptr;
  f.start = 0;
  f.used = 0;
  f.page_size = 0;
  f.page_size_tried = false;
  f.commit_end = 0;
  const int rc = below->xOpen(below, name, f.real, flags, out_flags);
  // SQLite closes a file whose open failed only when it has methods.
  if (f.real->pMethods != nullptr) f.base.pMethods = &layer_methods;
  return rc;
}

}  // namespace

const char* log_buffer_vfs() {
  static const char* const name = []() -> const char* {
    below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) return nullptr;
    layer_vfs = *below;
    layer_vfs.pNext = nullptr;
    layer_vfs.zName = kLogBufferVfs;
    layer_vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + below->szOsFile;
    layer_vfs.xOpen = layer_open;
    // Memory-mapped reads (version 3) are not offered: the engine uses none.
    layer_methods = {2,
                     layer_close,
                     layer_read,
                     layer_write,
                     layer_truncate,
                     layer_sync,
                     layer_file_size,
                     layer_lock,
                     layer_unlock,
                     layer_check_reserved,
                     layer_file_control,
                     layer_sector_size,
                     layer_device,
                     layer_shm_map,
                     layer_shm_lock,
                     layer_shm_barrier,
                     layer_shm_unmap,
                     nullptr,
                     nullptr};
    if (sqlite3_vfs_register(&layer_vfs, 0) != SQLITE_OK) return nullptr;
    return kLogBufferVfs;
  }();
  return name;
}

}  // namespace vrx::sqlite_detail
