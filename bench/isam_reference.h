// The reference the cascade benchmark measures our engine against: the same
// deletion by brand done by an ISAM engine of the classic kind, each indexed
// file a set of Berkeley DB B-trees, with record locks between programs, no
// log and no fsync.
//
// Files: TABEMAR, PRODUTO, HISTVAL and HISTMOV, each one database file
// NAME.db in an environment folder, holding a B-tree per key (page size
// 4096, keys compared as unsigned bytes): "key0" maps the primary key to the
// whole record; "keyN" maps alternate key N to primary keys, duplicates in
// the order the records were written. The alternate keys are written by hand
// when the files are converted (in key order, which packs their pages) and
// kept up by Berkeley DB at run time (DB->associate, the key bytes taken from
// the record).
//
// Record locks are Berkeley DB's own: one lock object per record (the file's
// name and the record's primary key) in the environment's lock region, shared
// by every program that opens the environment; a locking read or a delete
// asks for it without waiting (DB_LOCK_NOWAIT), as our engine never waits for
// a record lock. An engine that lets several programs update its files
// through one Berkeley DB environment needs that lock region anyway, for the
// B-trees' own page locks; its record locks go there too.
#ifndef BENCH_ISAM_REFERENCE_H_
#define BENCH_ISAM_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

// The environment's page cache at run time, for each of the four files.
inline constexpr std::size_t kIsamCacheBytesPerFile = 8u << 20;

// Writes the four files of `drive` (our engine's files, read record by
// record) into a new environment at `folder`, which must not exist. Returns
// what failed, or an empty string. The folder then holds only the database
// files: an environment is made beside them when they are opened.
std::string convert_to_isam(const std::filesystem::path& drive,
                            const std::filesystem::path& folder);

struct IsamRun {
  std::string failure;         // empty when the deletion ran to its end
  double cascade_seconds = 0;  // from positioning on the brand to the last deletion
  double close_seconds = 0;    // dirty pages written back, files and environment closed
  std::size_t products = 0;
  std::size_t records_deleted = 0;  // products and their history records
};

// How the reference keeps its files:
// - none: no log and no sync, as the classic engine; a crash during the run
//   can leave the files damaged, and a power cut can lose any of it;
// - logged: Berkeley DB's transactions with the guarantees our engine gives:
//   the deletions are committed in groups as ours are (256 records or 20 ms),
//   each commit writes the log without a sync, and a checkpoint on a thread
//   of its own, after every 16 MB of log, writes the dirty pages back and
//   syncs them and the log. The last checkpoint is part of the close.
enum class IsamLogging { none, logged };

// Deletes the brand's products with their value and movement histories from
// the files at `folder`, record by record as our cascade does.
IsamRun run_isam_cascade(const std::filesystem::path& folder, std::string_view brand,
                         IsamLogging logging = IsamLogging::none);

// The digest (KeyDigest) of the primary keys left in PRODUTO, HISTVAL and
// HISTMOV at `folder`; nothing when they cannot be read, with why in
// `failure`.
std::optional<std::uint64_t> isam_remaining_keys(const std::filesystem::path& folder,
                                                 std::string& failure);

}  // namespace bench

#endif  // BENCH_ISAM_REFERENCE_H_
