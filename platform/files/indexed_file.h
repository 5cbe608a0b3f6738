// Indexed files shared between programs: the interface the program sees.
//
// A FileStore opens files by their description; each open gives an
// IndexedFile handle. Every handle behaves as a separate program towards
// record locks, even inside one process. A handle is used from one thread.
//
// Record areas are raw bytes of exactly the record length. The engine stores
// and returns them byte for byte; keys are compared as unsigned bytes.
//
// Storage backends (the local SQLite files, or the tables of a PostgreSQL
// server that several workstations share) implement FileStore and
// IndexedFile; nothing above this header depends on which one is in use.
//
// Every backend promises, for every operation here including open and
// close: it returns, with a status, in bounded time, whatever bytes the
// file holds and whatever other programs do. Nothing waits without bound:
// a record another program holds is reported ("99"), never waited for; a
// lock of the storage itself (a database's short write lock, a server's
// lock) is waited for a few seconds at most, then reported ("99"); damage
// found on the way is "30" (an index naming a record the file does not
// hold, keys out of order, a schema that is not what the description
// implies); no retry goes round without progress or without a count.
// The program relies on this: it runs on the window's one thread.
#ifndef PLATFORM_FILES_INDEXED_FILE_H_
#define PLATFORM_FILES_INDEXED_FILE_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files/file_status.h"

namespace vrx {

struct KeyDescription {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool duplicates = false;

  friend bool operator==(const KeyDescription&, const KeyDescription&) = default;
};

struct FileDescription {
  std::string name;            // logical name, e.g. "PRODUTO"
  std::string catalogue_path;  // e.g. "\VantrexoSistemica\ORV\Arquivos\PRODUTO.VRX"
  std::size_t record_length = 0;
  std::vector<KeyDescription> keys;  // keys[0] is the primary key (no duplicates)

  // Creation parameter, not part of what the file is: the page size a new
  // file is created with (512 to 65536, a power of two), 0 for the engine's
  // default (4096). Files made earlier, or rebuilt at another size, open all
  // the same. Smaller pages make a scattered deletion dirty fewer bytes per
  // touched index entry; set it per file in the catalogue once measured.
  std::size_t page_size = 0;
};

// How a handle reads, and whether it may delete.
//  - input: reads test the record locks: a record another program holds is
//    not delivered ("99"), and nothing is locked. Delete is refused ("49").
//  - input_output: reads lock the record they deliver (see read()); Delete.
//  - browse: reads for a list, which neither take nor test any lock: a
//    record another program holds, or has deleted but not yet committed,
//    is delivered as it stands in the file. Records may be read ahead: one
//    that another program adds or deletes after the read-ahead may be
//    missed or still delivered, as for a list read at one moment. Delete is
//    refused ("49"); as in input mode the file is never written (nor, for
//    the SQLite files, the lock file even opened). Not for a record the
//    program goes on to act on.
enum class OpenMode { input, input_output, browse };

using RecordArea = std::span<char>;
using ConstRecordArea = std::span<const char>;

// One open file. Every operation returns a status, in bounded time (see the
// top of this file), and never throws. Record-area arguments must be
// exactly the record length.
class IndexedFile {
 public:
  virtual ~IndexedFile() = default;

  // Reads the record whose primary key stands in the area. "00" delivered
  // (in input-output mode the record is then locked until the next read,
  // Unlock or Close), "23" none, "99" locked by another program (never in
  // browse mode).
  virtual FileStatus read(RecordArea area) = 0;

  // Positions before the first record whose key `key` is not less than the
  // key's value in the area. Invalid-key condition ("23") when there is none.
  // On a failure ("30", "99") the position is that key value all the same:
  // the Read next that follows tries again from there, and reports the same
  // failure while it lasts.
  virtual FileStatus start(std::size_t key, ConstRecordArea area) = 0;

  // Delivers the next record in the order of the key last started on
  // (equal alternate keys in write order). At-end condition ("10") after the
  // last; "99" when another program holds the next record (never in browse
  // mode), and then the position does not move.
  virtual FileStatus read_next(RecordArea area) = 0;

  // Releases the record locks this handle holds from reads. On a server the
  // release is sent without waiting for its answer: it is complete once the
  // handle's next call returns (a commit() with nothing pending will do).
  virtual FileStatus unlock() = 0;

  // Deletes the record whose primary key stands in the area, from every key
  // (input-output mode only: "49" otherwise). "99" rather than delete a
  // record another program holds. The deletion is
  // pending until commit(): this handle no longer finds the record, other
  // programs find it locked ("99"); a killed program's pending deletions
  // never happened.
  virtual FileStatus remove(ConstRecordArea area) = 0;

  // Makes every pending deletion durable and visible to other programs, all
  // of them or (on a failure, which is returned) none, and releases the locks
  // kept on the deleted records. The handle never commits on its own before
  // close(): the program chooses its commit points.
  virtual FileStatus commit() = 0;

  // Drops every pending deletion (the records stay) and releases their locks.
  virtual FileStatus rollback() = 0;

  // Commits, releases every lock and closes. The handle is unusable after.
  virtual FileStatus close() = 0;
};

struct OpenResult {
  FileStatus status;
  std::unique_ptr<IndexedFile> file;  // set only when status is "00"
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  // Never creates or writes the file. Checks that it is the file the
  // description describes: "39" for another description or no indexed file
  // of ours, "30" for one that says it is and is not (damaged).
  virtual OpenResult open(const FileDescription& description, OpenMode mode) = 0;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_INDEXED_FILE_H_
