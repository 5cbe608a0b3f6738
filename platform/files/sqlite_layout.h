// The on-disk layout of an indexed file in SQLite, and the SQL that makes it.
//
// Layout of an indexed file (format version 1):
//   table records(seq INTEGER PRIMARY KEY AUTOINCREMENT,   -- write order,
//                 k0 BLOB NOT NULL UNIQUE, k1 .. kn BLOB NOT NULL,  never reused
//                 data BLOB NOT NULL)                      -- the whole record
//   index records_kN on (kN) for a unique alternate key, on (kN, seq) for
//   one with duplicates (equal keys in write order);
//   table vrx_meta(name, value) with the description in words;
//   PRAGMA application_id = kApplicationId and user_version = a tag of the
//   description, so that a foreign file or one of another description is
//   told from the header alone; journal_mode = WAL, set at creation.
//
// Internal to platform/files. Pure functions.
#ifndef PLATFORM_FILES_SQLITE_LAYOUT_H_
#define PLATFORM_FILES_SQLITE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/indexed_file.h"

namespace vrx::sqlite_detail {

inline constexpr std::uint32_t kApplicationId = 0x56525846;  // "VRXF"
inline constexpr int kFormatVersion = 1;
// The page size of a file whose description asks for none.
inline constexpr std::size_t kDefaultPageSize = 4096;

// The unsigned big-endian number of `bytes` bytes (at most 4) at `p`, as
// SQLite's file headers hold them.
inline std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Empty when SQLite can use `page_size` (512 to 65536, a power of two), else
// why not.
std::string page_size_problem(std::size_t page_size);
// The description in words, as kept in the file.
std::string description_text(const FileDescription& description);
// The tag kept in the header's user_version.
std::uint32_t description_tag(const FileDescription& description);

// SQL of the layout above.
std::string create_schema_sql(const FileDescription& description);
// The statement that makes the index of alternate key `key` (from 1), as the
// schema has it; its index is named index_name(key).
// `schema` names an attached database ("fresh."), empty for the main one.
std::string create_index_sql(const FileDescription& description, std::size_t key,
                             const std::string& schema = "");
std::string index_name(std::size_t key);
std::string insert_sql(const FileDescription& description);

}  // namespace vrx::sqlite_detail

#endif  // PLATFORM_FILES_SQLITE_LAYOUT_H_
