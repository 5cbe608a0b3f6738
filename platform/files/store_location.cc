/*
 * Decides where indexed files live and builds what works on them there: either files under a drive
 * folder or a database reached through a connection string. from_environment chooses the location
 * from two variables. make_file_store and make_file_admin branch on is_database() in the same way.
 * They give the drive to the SQLite classes, or they give the connection string to the Pg create()
 * functions, whose failures come back as the Result's status. engine_statistics_in_words reports
 * the counters of whichever backend the location selects.
 */
#include "platform/files/store_location.h"

#include <cstdio>
#include <cstdlib>

#include "platform/files/pg_admin.h"
#include "platform/files/pg_connection.h"
#include "platform/files/pg_statistics.h"
#include "platform/files/pg_store.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_statistics.h"
#include "platform/files/sqlite_store.h"

namespace vrx {
namespace {

// An unset variable and an empty one both give "", so from_environment treats them alike.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

StoreLocation StoreLocation::files_under(std::filesystem::path drive) {
  return StoreLocation(false, std::move(drive), {});
}

StoreLocation StoreLocation::database(std::string conninfo) {
  return StoreLocation(true, "/", std::move(conninfo));
}

StoreLocation StoreLocation::from_environment() {
  // A non-empty VANTREXO_DATABASE wins even when VANTREXO_DRIVE is also set; an empty or unset
  // drive falls back to "/", so "\Dados\X.VRX" maps to /Dados/X.VRX.
  if (std::string conninfo = variable("VANTREXO_DATABASE"); !conninfo.empty()) {
    return database(std::move(conninfo));
  }
  const std::string drive = variable("VANTREXO_DRIVE");
  return files_under(drive.empty() ? "/" : drive);
}

std::string StoreLocation::display_name() const {
  if (!database_) return "the files under " + drive_.string();
  // The connection string is parsed and its settings' display_name() is shown in its place; a
  // string that does not parse gives a fixed phrase instead.
  Result<pg::ConnectionSettings> settings = pg::ConnectionSettings::parse(conninfo_);
  return settings.ok() ? "database " + settings->display_name()
                       : "a database whose connection string cannot be read";
}

Result<std::unique_ptr<FileStore>> make_file_store(const StoreLocation& location) {
  if (!location.is_database()) {
    return std::unique_ptr<FileStore>(std::make_unique<SqliteFileStore>(location.drive()));
  }
  Result<std::unique_ptr<PgFileStore>> store = PgFileStore::create(location.conninfo());
  // Only the failure status is passed on; no store is built from a failed create().
  if (!store.ok()) return store.status();
  return std::unique_ptr<FileStore>(std::move(store).value());
}

Result<std::unique_ptr<FileAdmin>> make_file_admin(const StoreLocation& location) {
  if (!location.is_database()) {
    return std::unique_ptr<FileAdmin>(std::make_unique<SqliteFileAdmin>(location.drive()));
  }
  Result<std::unique_ptr<PgFileAdmin>> admin = PgFileAdmin::create(location.conninfo());
  if (!admin.ok()) return admin.status();
  return std::unique_ptr<FileAdmin>(std::move(admin).value());
}

std::string engine_statistics_in_words(const StoreLocation& location) {
  // snprintf cuts text longer than 255 characters rather than writing past the buffer.
  char line[256];
  if (location.is_database()) {
    const PgEngineStatistics s = pg_engine_statistics();
    std::snprintf(line, sizeof line,
                  "round trips %llu, statements %llu, commits %llu, connections %llu; "
                  "waiting for the server %.3f s",
                  static_cast<unsigned long long>(s.round_trips),
                  static_cast<unsigned long long>(s.statements),
                  static_cast<unsigned long long>(s.commits),
                  static_cast<unsigned long long>(s.connections), s.wait_seconds);
  } else {
    // Checkpoint counters describe only the SQLite backend, so they are read only for file
    // locations; database locations report the Pg counters above.
    const CheckpointStatistics c = checkpoint_statistics();
    std::snprintf(line, sizeof line,
                  "checkpoints %llu (%llu failed), %llu pages copied, %.3f s; commits that "
                  "waited %llu, %.3f s",
                  static_cast<unsigned long long>(c.checkpoints),
                  static_cast<unsigned long long>(c.failed),
                  static_cast<unsigned long long>(c.pages_copied), c.seconds,
                  static_cast<unsigned long long>(c.waits), c.wait_seconds);
  }
  return line;
}

}  // namespace vrx
