// What every SQLite file layer of the engine shares: a VFS over another one
// whose files pass each call down to the file of the layer below, but for
// the calls the layer changes. A layer's file begins with LayerFile; the
// file of the layer below follows the layer's own, in the room SQLite gives
// (szOsFile).
//
// Internal to platform/files.
#ifndef PLATFORM_FILES_SQLITE_FILE_LAYER_H_
#define PLATFORM_FILES_SQLITE_FILE_LAYER_H_

#include <sqlite3.h>

#include <cstddef>

namespace vrx::sqlite_detail {

struct LayerFile {
  sqlite3_file base;   // what SQLite sees; its methods are the layer's
  sqlite3_file* real;  // the file of the layer below
};

inline sqlite3_file* below(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->real; }

// Methods (version 2: no memory-mapped reads) that pass every call down,
// but SQLITE_FCNTL_FILE_POINTER, which gives the layer's own file, so that
// the engine reaches the layer too. A layer replaces those it changes.
sqlite3_io_methods passing_methods();

// A VFS like `lower` named `name`, whose files take `file_bytes` bytes of
// the layer's own before the lower layer's, opened by `open`.
sqlite3_vfs layer_over(sqlite3_vfs* lower, const char* name, std::size_t file_bytes,
                       int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*));

// Opens the lower layer's file behind `file` (its room right after the
// layer's `file_bytes`) and gives `file` the layer's methods once the
// lower file has methods: SQLite closes a file whose open failed only then.
int open_below(sqlite3_vfs* lower, sqlite3_filename name, sqlite3_file* file,
               std::size_t file_bytes, const sqlite3_io_methods* methods, int flags,
               int* out_flags);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_FILE_LAYER_H_
