// The administrative operations on the indexed files of one store, as the
// data tool, the data set generator, the tests and the benchmarks need them:
// create, load, dump, check, figures and rebuild. Each storage backend
// implements FileAdmin; none of these is for the programs that use the files.
//
// Every operation names its file by description, works beside the programs
// that use the file (but the rebuild, which needs the file to itself), and
// returns a Status or a Result; messages are in words and never hold a
// password. An object is used from one thread.
#ifndef PLATFORM_FILES_FILE_ADMIN_H_
#define PLATFORM_FILES_FILE_ADMIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/files/indexed_file.h"
#include "platform/files/result.h"

namespace vrx {

// Called now and then during a load with the number of records added so far.
using LoadProgress = std::function<void(std::size_t records)>;

// The order a dump writes the records in: that of a key, or the order they
// were written in. A load of a dump in write order writes them in that order
// again, so equal alternate keys keep their order.
struct DumpOrder {
  bool write_order = false;
  std::size_t key = 0;  // when not in write order

  static DumpOrder by_key(std::size_t key) { return {false, key}; }
  static DumpOrder as_written() { return {true, 0}; }
};

// What a check found. A problem is something wrong with the file; a note
// says what the check could not look at.
struct CheckReport {
  std::vector<std::string> problems;  // one line each
  std::vector<std::string> notes;
  bool sound() const { return problems.empty(); }
};

// What a file holds and how its records lie.
struct FileFigures {
  std::uint64_t records = 0;
  // Records that lie apart from their predecessor in primary-key order (on
  // another page or block than it, or the one after): reading or deleting a
  // key's records then costs a page for each such record.
  std::uint64_t apart_in_key_order = 0;
  // What lying apart is measured by, in words ("6 records a page").
  std::string apart_measure;
  // How the backend stores the file, in words, one line each ("table
  // 8.0 MB, indexes 2.1 MB", "12 dead rows; last vacuum never", ...).
  std::vector<std::string> storage;
  // What would make the file smaller or faster, one line each; none when
  // nothing would.
  std::vector<std::string> advice;
};

struct RebuildRequest {
  // Writes the records in primary-key order, so that a key's records lie
  // together again.
  bool in_key_order = false;
  // The new file's page size, 0 for the backend's choice. A backend without
  // pages of its own refuses any other value (not_supported).
  std::size_t page_size = 0;
};

struct RebuildReport {
  std::uint64_t records = 0;
  std::uintmax_t old_bytes = 0;  // everything the file took before, and after
  std::uintmax_t new_bytes = 0;
  bool in_key_order = false;
  // In key order, the records were given new lock numbers, after every
  // number the file has given (the SQLite files); otherwise each kept its own.
  bool renumbered = false;
  // The backend's own figures in words ("page size 4096 -> 2048"); may be empty.
  std::string detail;
};

// Past this share of its records lying apart from their predecessor in key
// order, a file is worth rebuilding in key order. A file written key by key
// has none apart, but where records were deleted between two keys (after a
// brand's deletion, one for each of its products: 0.1% of the movements);
// one whose histories were written day by day has nearly all of them apart.
inline constexpr double kWorthRebuildingShare = 0.25;

// Adds to `figures` the advice its records' order calls for: the rebuild
// in key order, past kWorthRebuildingShare.
void advise_on_key_order(const FileDescription& description, FileFigures& figures);

class FileAdmin {
 public:
  virtual ~FileAdmin() = default;

  // Creates an empty file. already_exists when there is one.
  virtual Status create(const FileDescription& description) = 0;

  // Whether the file is there, sound or not.
  virtual Result<bool> exists(const FileDescription& description) = 0;

  // Removes the file and its records (not_found when there is none). On a
  // server, refused (in_use) while another program has the file open or
  // holds a lock in it; the SQLite files are removed from their folder all
  // the same (a program that has one open goes on with the removed file),
  // and their lock files stay, for the locks other programs may hold.
  virtual Status remove(const FileDescription& description) = 0;

  // Adds the fixed-length records read from `in` (concatenated, no
  // separators) in one transaction, creating the file when absent. A short
  // final record, or a record whose primary or unique alternate key another
  // record has (invalid_argument, duplicate_key), rejects the whole load, and
  // the message names the record's number (from 1), "record 5: ...". Gives
  // the number of records added.
  virtual Result<std::size_t> load(const FileDescription& description, std::istream& in,
                                   const LoadProgress& progress = {}) = 0;

  // Writes every record, concatenated, in `order`.
  virtual Status dump(const FileDescription& description, DumpOrder order, std::ostream& out) = 0;

  // Verifies the file: its description, record lengths, every key against
  // its record, unique keys, and the storage's own structure where the
  // backend can. A failure when the check could not be made at all.
  virtual Result<CheckReport> check(const FileDescription& description) = 0;

  virtual Result<FileFigures> statistics(const FileDescription& description) = 0;

  // Repacks the file, keeping every record byte for byte with its lock
  // number and the order of equal alternate keys. Refused (in_use), with
  // nothing changed, while another program has the file open or holds a
  // lock in it.
  virtual Result<RebuildReport> rebuild(const FileDescription& description,
                                        const RebuildRequest& request) = 0;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_FILE_ADMIN_H_
