// The local storage backend: one SQLite database per indexed file, record
// locks between programs in a lock file beside it, and the administrative
// operations the data tool needs (create, load, dump, check).
#ifndef PLATFORM_FILES_SQLITE_STORE_H_
#define PLATFORM_FILES_SQLITE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/indexed_file.h"

namespace vrx {

// The directory that a catalogue path's leading backslash stands for: the
// environment variable VANTREXO_DRIVE, or "/" when it is unset or empty.
std::filesystem::path drive_from_environment();

// "\A\B\C.VRX" under `drive` becomes drive/A/B/C.VRX (names keep their case).
std::filesystem::path map_catalogue_path(std::string_view catalogue_path,
                                         const std::filesystem::path& drive);

class SqliteFileStore : public FileStore {
 public:
  explicit SqliteFileStore(std::filesystem::path drive);
  OpenResult open(const FileDescription& description, OpenMode mode) override;
  const std::filesystem::path& drive() const { return drive_; }

 private:
  std::filesystem::path drive_;
};

// Outcome of an administrative operation: ok, or what went wrong in words.
struct AdminResult {
  bool ok = true;
  std::string message;
  static AdminResult success() { return {}; }
  static AdminResult failure(std::string m) { return {false, std::move(m)}; }
};

// Creates an empty indexed file at `path` (the folders too). Fails when a
// file is there already.
AdminResult create_file(const std::filesystem::path& path, const FileDescription& description);

// Called now and then during a load with the number of records added so far.
using LoadProgress = std::function<void(std::size_t records)>;

// Adds the fixed-length records read from `in` (concatenated, no separators)
// in one transaction, creating the file when absent. A short final record or
// a duplicate primary (or unique alternate) key rejects the whole load, and
// the message names the record's number (from 1). `loaded` gets the count.
AdminResult load_records(const std::filesystem::path& path, const FileDescription& description,
                         std::istream& in, std::size_t& loaded, const LoadProgress& progress = {});

// As the key of dump_records: the order the records were written in. A load
// of such a dump writes them in that order again, so equal alternate keys
// keep their order.
inline constexpr std::size_t kWriteOrder = static_cast<std::size_t>(-1);

// Writes every record in the order of key `key` (or kWriteOrder),
// concatenated.
AdminResult dump_records(const std::filesystem::path& path, const FileDescription& description,
                         std::size_t key, std::ostream& out);

// What a file holds and how its records lie.
struct FileStatistics {
  std::uint64_t records = 0;
  std::size_t page_size = 0;
  std::uint64_t pages = 0;  // of the file, free ones included
  std::uint64_t free_pages = 0;
  std::uintmax_t log_bytes = 0;  // its log file (none once no program has it open)
  std::uint64_t log_pages = 0;   // pages in the log
  std::uint64_t log_copied = 0;  // of them, copied back into the file
  // Another program's read transaction holds the log: it cannot start again
  // (nor be copied back past what that reader reads) and grows until the
  // reader ends.
  bool log_held_by_reader = false;
  // Records lie in the file in the order they were written (their sequence
  // numbers). Those whose predecessor in primary-key order was written more
  // than `records_per_page` records away lie apart from it: reading or
  // deleting a key's records then costs a page for each such record.
  std::uint64_t records_per_page = 0;  // whole records that fit a page
  std::uint64_t apart_in_key_order = 0;
};

// Reads the file's figures, beside the programs that use it.
AdminResult file_statistics(const std::filesystem::path& path, const FileDescription& description,
                            FileStatistics& statistics);

// Verifies the file: SQLite's integrity check, every record of the right
// length, every key consistent with its record, and the description stored
// in the file matching `description`. Each problem found is one line.
AdminResult check_file(const std::filesystem::path& path, const FileDescription& description,
                       std::vector<std::string>& problems);

// What the checkpoints of the files this process writes have cost so far
// (they run on a thread of their own; see checkpointer.h).
struct CheckpointStatistics {
  std::uint64_t checkpoints = 0;  // made by the checkpointing thread
  std::uint64_t failed = 0;       // of them, ended by an error (tried again later)
  int last_error = 0;             // SQLite's code for the last of those
  std::uint64_t pages_copied = 0;
  double seconds = 0;       // spent in them
  std::uint64_t waits = 0;  // commits that waited for a checkpoint: the log was full
  double wait_seconds = 0;
};
CheckpointStatistics checkpoint_statistics();

struct RebuildOptions {
  // The new file's page size: this when not 0, else the description's when
  // not 0, else the file's present one.
  std::size_t page_size = 0;
  // Writes the records in primary-key order, each with a new sequence number
  // after every number the file has given (numbers are never reused), so
  // that records with neighbouring keys lie together in the file again
  // however they were written. Refused, with nothing changed, when that would
  // change the order of equal values of an alternate key (which is the order
  // the records were written in).
  bool in_key_order = false;
  // Called once the new file is complete and synced, before it replaces the
  // old one (tests).
  std::function<void()> before_replace;
};

struct RebuildSummary {
  std::uint64_t records = 0;
  std::size_t old_page_size = 0;
  std::size_t new_page_size = 0;
  std::uintmax_t old_bytes = 0;  // the file and its log before
  std::uintmax_t new_bytes = 0;
  bool renumbered = false;  // the records were numbered anew in key order
};

// Repacks the file into a new one beside it (its name plus ".rebuild"),
// then puts that in its place with rename(2). Every record is kept byte
// for byte with its sequence number (its record lock and the write order of
// equal alternate keys), as are the sequence counter, the description and
// the header's tags; the indexes come out packed. The lock file stays.
// `in_key_order` gives the records new numbers instead (see there).
//
// Refused, with nothing changed, while any other program has the file open
// or holds a record lock in it; while it runs, other programs' opens wait
// for it (one that waits too long fails) and record locks cannot be taken.
// An open that was waiting on the old file opens the new one. On any
// failure the old file is left as it was and the new one removed.
AdminResult rebuild_file(const std::filesystem::path& path, const FileDescription& description,
                         const RebuildOptions& options, RebuildSummary& summary);

}  // namespace vrx

#endif  // PLATFORM_FILES_SQLITE_STORE_H_
