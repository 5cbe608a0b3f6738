// The shared backend: the indexed files are tables of a PostgreSQL database
// (the layout: pg_table.h), so that the programs of several workstations
// use one data set. Same file semantics, statuses and record locks as the
// local SQLite files; chosen by the caller, which hands over a libpq
// connection string.
//
// Each open handle has a connection of its own (a handle is a separate
// program towards record locks). Record locks are advisory locks of the
// server's, released when their connection ends: a killed program's at
// once, a dead workstation's once the server's TCP keepalives give up on
// it (within 15 s). No wait for the server is longer than the answer
// timeout (18 s), whatever the server or the network does; a handle that
// loses its connection while it holds a lock or pending deletions gives
// "30", and one that holds nothing connects again, once, on its next
// operation.
//
// A store's open() may be called from any thread (it shares only what it
// was made with); each handle is used from one thread.
#ifndef PLATFORM_FILES_PG_STORE_H_
#define PLATFORM_FILES_PG_STORE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/indexed_file.h"
#include "platform/files/pg_statistics.h"
#include "platform/files/result.h"

namespace vrx {

struct PgStoreOptions {
  // How the server shows the program's connections (pg_stat_activity,
  // pg_locks through the pid): empty for "PROGRAM@HOST".
  std::string application_name;
  // The longest wait for an answer; the server's own statement_timeout
  // (15 s) ends a slow statement before it.
  std::chrono::milliseconds answer_timeout{18000};
  // Connecting, authentication included.
  std::chrono::milliseconds connect_timeout{10000};
};

namespace pg {
struct StoreSettings;
}  // namespace pg

class PgFileStore : public FileStore {
 public:
  // `conninfo`: key=value words or a postgresql:// URI; what it leaves out
  // comes from libpq's environment (PGHOST, PGUSER, ~/.pgpass...). Fails only
  // when the string cannot be read; the server is first met by open().
  static Result<std::unique_ptr<PgFileStore>> create(std::string_view conninfo,
                                                     PgStoreOptions options = {});

  // Connects, finds the file's table and checks it against the description,
  // prepares the handle's statements and takes the file-open lock, in one
  // round trip after connecting. Never creates or writes anything.
  //   "35" no such table, database or schema; "37" the login refused, no
  //   SELECT on the table, no DELETE or a read-only server for input-output;
  //   "39" a table without this description (or another one); "99" the
  //   file-open lock kept by a rebuild beyond 5 s; "30" any other failure
  //   (the server unreachable, too many connections...).
  OpenResult open(const FileDescription& description, OpenMode mode) override;

  // "user@host:port/database", never the password.
  std::string display_name() const;

 private:
  explicit PgFileStore(std::shared_ptr<const pg::StoreSettings> settings)
      : settings_(std::move(settings)) {}
  std::shared_ptr<const pg::StoreSettings> settings_;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_PG_STORE_H_
