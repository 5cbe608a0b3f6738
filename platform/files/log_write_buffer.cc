#include "platform/files/log_write_buffer.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files/sqlite_layout.h"
#include "platform/files/sqlite_file_layer.h"

namespace vrx::sqlite_detail {
namespace {

constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr sqlite3_int64 kFrameHeaderBytes = 24;

// A file of the layer; the file of the layer below follows it.
struct alignas(8) LogFile {
  LayerFile layer;
  bool log;
  char* buffer;              // kLogBufferBytes, made at the first gathered write
  sqlite3_int64 start;       // the log offset of buffer[0]
  std::size_t used;          // bytes gathered
  std::uint32_t page_size;   // from the log's header; 0 while unknown
  bool page_size_tried;      // read from the file, in vain, since the last header write
  sqlite3_int64 commit_end;  // where the last gathered commit frame ends; 0 none
};

sqlite3_vfs* lower_vfs = nullptr;
sqlite3_vfs layer_vfs;
sqlite3_io_methods layer_methods;
// What every method does once the log has been written out: pass the call
// down.
sqlite3_io_methods passing;

LogFile& layer(sqlite3_file* f) { return *reinterpret_cast<LogFile*>(f); }

// The page size a log header gives; 0 for bytes that are no log header.
std::uint32_t header_page_size(const unsigned char* header) {
  if ((big_endian(header, 4) & 0xFFFFFFFEu) != 0x377F0682u) return 0;
  const std::uint32_t page_size = big_endian(header + 8, 4);
  return page_size_problem(page_size).empty() ? page_size : 0;
}

// Writes out what is gathered. Whatever happens, it is no longer gathered:
// after a failure SQLite abandons the transaction those frames belong to.
int flush(LogFile& f) {
  if (f.used == 0) return SQLITE_OK;
  const std::size_t bytes = std::exchange(f.used, 0);
  return passing.xWrite(&f.layer.base, f.buffer, static_cast<int>(bytes), f.start);
}

// The page size from the header already in the file, when there is one.
void learn_page_size(LogFile& f) {
  if (f.page_size != 0 || f.page_size_tried) return;
  f.page_size_tried = true;
  unsigned char header[kLogHeaderBytes];
  if (passing.xRead(&f.layer.base, header, sizeof header, 0) == SQLITE_OK) {
    f.page_size = header_page_size(header);
  }
}

int layer_write(sqlite3_file* file, const void* data, int n, sqlite3_int64 offset) {
  LogFile& f = layer(file);
  if (!f.log) return passing.xWrite(&f.layer.base, data, n, offset);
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
    return passing.xWrite(&f.layer.base, data, n, offset);
  }
  // A frame's header: a commit frame gives the database size.
  const sqlite3_int64 frame = kFrameHeaderBytes + f.page_size;
  if (offset >= kLogHeaderBytes && (offset - kLogHeaderBytes) % frame == 0 &&
      n >= kFrameHeaderBytes && big_endian(bytes + 4, 4) != 0) {
    f.commit_end = offset + frame;
  }
  const sqlite3_int64 end = offset + n;
  if (static_cast<std::size_t>(n) > kLogBufferBytes) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (const int rc = passing.xWrite(&f.layer.base, data, n, offset); rc != SQLITE_OK) {
      return rc;
    }
  } else {
    if (f.used + static_cast<std::size_t>(n) > kLogBufferBytes) {
      if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    }
    if (f.buffer == nullptr) {
      f.buffer = static_cast<char*>(std::malloc(kLogBufferBytes));
      if (f.buffer == nullptr) return passing.xWrite(&f.layer.base, data, n, offset);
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
  LogFile& f = layer(file);
  return f.log ? flush(f) : SQLITE_OK;
}

int layer_close(sqlite3_file* file) {
  LogFile& f = layer(file);
  const int flushed_rc = flushed(file);
  std::free(std::exchange(f.buffer, nullptr));
  const int rc = passing.xClose(file);
  return flushed_rc != SQLITE_OK ? flushed_rc : rc;
}
int layer_read(sqlite3_file* file, void* out, int n, sqlite3_int64 offset) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return passing.xRead(file, out, n, offset);
}
int layer_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return passing.xTruncate(file, size);
}
int layer_sync(sqlite3_file* file, int flags) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return passing.xSync(file, flags);
}
int layer_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return passing.xFileSize(file, size);
}
int layer_file_control(sqlite3_file* file, int op, void* arg) {
  if (const int rc = flushed(file); rc != SQLITE_OK) return rc;
  return passing.xFileControl(file, op, arg);
}
int layer_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  LogFile& f = layer(file);
  f.log = (flags & SQLITE_OPEN_WAL) != 0;
  f.buffer = nullptr;
  f.start = 0;
  f.used = 0;
  f.page_size = 0;
  f.page_size_tried = false;
  f.commit_end = 0;
  return open_below(lower_vfs, name, file, sizeof(LogFile), &layer_methods, flags, out_flags);
}

}  // namespace

const char* log_buffer_vfs() {
  static const char* const name = []() -> const char* {
    lower_vfs = sqlite3_vfs_find(nullptr);
    if (lower_vfs == nullptr) return nullptr;
    layer_vfs = layer_over(lower_vfs, kLogBufferVfs, sizeof(LogFile), layer_open);
    passing = passing_methods();
    layer_methods = passing;
    layer_methods.xClose = layer_close;
    layer_methods.xRead = layer_read;
    layer_methods.xWrite = layer_write;
    layer_methods.xTruncate = layer_truncate;
    layer_methods.xSync = layer_sync;
    layer_methods.xFileSize = layer_file_size;
    layer_methods.xFileControl = layer_file_control;
    if (sqlite3_vfs_register(&layer_vfs, 0) != SQLITE_OK) return nullptr;
    return kLogBufferVfs;
  }();
  return name;
}

}  // namespace vrx::sqlite_detail
