// How an indexed file lies in a PostgreSQL database: one table per file,
// shared by the handles and the administrative operations.
//
//   CREATE TABLE produto (
//     seq bigint GENERATED ALWAYS AS IDENTITY (MAXVALUE 4294967295),  -- write order,
//     data bytea NOT NULL CHECK (octet_length(data) = 778),          -- never reused
//     k0 bytea GENERATED ALWAYS AS (substring(data FROM 1 FOR 6)) STORED NOT NULL,
//     ...);
//   primary key (seq); a unique index on k0; for an alternate key, a unique
//   index on (kN), or on (kN, seq) when it admits duplicates (equal keys in
//   write order); COMMENT ON TABLE with the description, compared at open.
//
// The table is named by the lower-case base name of the catalogue path
// ("\...\PRODUTO.VRX": produto) and found through the search_path. bytea
// orders byte by byte, with no collation, and holds 0x00.
//
// Record locks are session-level advisory locks on the pair (the table's
// OID, seq), in the two-integer form, so that pg_locks shows the table as
// classid and the record as objid; seq 0 is the file-open lock, which every
// handle holds shared and a rebuild takes exclusive.
#ifndef PLATFORM_FILES_PG_TABLE_H_
#define PLATFORM_FILES_PG_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/indexed_file.h"

namespace vrx::pg {

inline constexpr int kTableFormatVersion = 1;
// The largest sequence number: it must fit the lock's second integer.
inline constexpr std::int64_t kMaxSeq = 4294967295;
// The lock number of the file-open lock.
inline constexpr std::int64_t kFileOpenLock = 0;

// The table's name, unquoted ("produto"); empty when the catalogue path's
// base name cannot name a table (letters, digits and '_', not starting with
// a digit, at most 63 characters).
std::string table_name(const FileDescription& description);
// An identifier in double quotes, ready for SQL.
std::string quoted_identifier(std::string_view name);
// "kN".
std::string key_column(std::size_t key);
// The ORDER BY list of key `key`'s order: "kN", or "kN, seq" for duplicates.
std::string key_order(const FileDescription& description, std::size_t key);

// The description as the table's comment keeps it.
std::string table_comment(const FileDescription& description);
// Whether a table's comment is that of an indexed file, of any description.
bool describes_an_indexed_file(std::string_view comment);

// The statements that make the table (without its indexes), then its
// indexes: the primary key, key 0 and the alternate keys, in that order.
std::string create_table_sql(const FileDescription& description);
std::vector<std::string> create_index_sql(const FileDescription& description);
std::string comment_sql(const FileDescription& description);

// One statement, one parameter ($1 the quoted table name, as text) and
// binary results: at most one row for the table the name finds, with
//   0 oid, 1 bool ordinary table, 2 text its comment (null when none),
//   3 bool SELECT allowed, 4 bool DELETE allowed, 5 bool the session is read-only.
// With `take_file_open_lock`, the statement also takes the file-open lock
// shared (waiting no longer than lock_timeout).
std::string find_table_sql(bool take_file_open_lock);

}  // namespace vrx::pg

#endif  // PLATFORM_FILES_PG_TABLE_H_
