// The administrative operations on the tables of a PostgreSQL database (the
// layout: pg_table.h). Each operation has a connection of its own, without
// a statement timeout (a load or a rebuild may work for minutes), but no
// single wait for the server is longer than the wait timeout.
//
//  - create and load: one transaction each, the table included. A load
//    streams the records with COPY in the binary format; into a table it
//    made, the indexes are built after the rows. A load into a table that
//    holds records goes through a staging table, so that a repeated key is
//    found and named by its record before anything is written.
//  - dump: COPY out, streamed: memory stays flat whatever the table's size.
//  - check: the description, lengths, keys, unique keys, the indexes, and
//    the indexes' structure with amcheck where the database has it
//    (otherwise a note says it was not checked).
//  - statistics: records, sizes, dead rows, the last vacuum, and records
//    lying apart from key order by heap block.
//  - remove: DROP TABLE, of a table of ours only, refused as a rebuild is.
//  - rebuild: VACUUM FULL, or CLUSTER on key 0 for key order; both keep
//    seq, so nothing is renumbered. Refused while another program has the
//    file open (it holds the file-open lock) or holds a record lock in it.
#ifndef PLATFORM_FILES_PG_ADMIN_H_
#define PLATFORM_FILES_PG_ADMIN_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/file_admin.h"

namespace vrx {

namespace pg {
class ConnectionSettings;
class PgConnection;
}  // namespace pg

struct PgAdminOptions {
  // How the server shows the connection; empty for "PROGRAM@HOST".
  std::string application_name;
  std::chrono::milliseconds connect_timeout{10000};
  // The longest wait for one answer of the server.
  std::chrono::milliseconds wait_timeout{std::chrono::hours(1)};
};

class PgFileAdmin : public FileAdmin {
 public:
  // Fails only when the connection string cannot be read.
  static Result<std::unique_ptr<PgFileAdmin>> create(std::string_view conninfo,
                                                     PgAdminOptions options = {});

  Status create(const FileDescription& description) override;
  Result<bool> exists(const FileDescription& description) override;
  Status remove(const FileDescription& description) override;
  Result<std::size_t> load(const FileDescription& description, std::istream& in,
                           const LoadProgress& progress = {}) override;
  Status dump(const FileDescription& description, DumpOrder order, std::ostream& out) override;
  Result<CheckReport> check(const FileDescription& description) override;
  Result<FileFigures> statistics(const FileDescription& description) override;
  Result<RebuildReport> rebuild(const FileDescription& description,
                                const RebuildRequest& request) override;

  // "user@host:port/database", never the password.
  std::string display_name() const;

 private:
  PgFileAdmin(std::shared_ptr<const pg::ConnectionSettings> settings, PgAdminOptions options)
      : settings_(std::move(settings)), options_(std::move(options)) {}
  Result<std::unique_ptr<pg::PgConnection>> connect() const;

  std::shared_ptr<const pg::ConnectionSettings> settings_;
  PgAdminOptions options_;
};

}  // namespace vrx

#endif  // PLATFORM_FILES_PG_ADMIN_H_
