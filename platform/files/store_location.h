// Where the indexed files of a shop are, and the store and the
// administrative operations for them: the tables of a PostgreSQL database,
// when a libpq connection string names one, else the SQLite files under a
// drive (the default: embedded, with nothing to start).
//
// The programs (DRAVEL_MARKS, dravel-script, the lookup component) take it
// from the environment:
//   VANTREXO_DATABASE  a libpq connection string ("postgresql://user@server/
//                      estoque", "host=... dbname=..."); when set and not
//                      empty, the files are that database's tables. The
//                      password belongs in ~/.pgpass, never here.
//   VANTREXO_DRIVE     otherwise, the folder a catalogue path's leading
//                      backslash stands for ("/" when unset or empty).
// vrx takes it from its --database or --drive, else from the environment.
//
// Nothing here prints, and no message holds a password.
#ifndef PLATFORM_FILES_STORE_LOCATION_H_
#define PLATFORM_FILES_STORE_LOCATION_H_

#include <filesystem>
#include <memory>
#include <string>

#include "platform/files/file_admin.h"
#include "platform/files/indexed_file.h"
#include "platform/files/result.h"

namespace vrx {

class StoreLocation {
 public:
  static StoreLocation files_under(std::filesystem::path drive);
  static StoreLocation database(std::string conninfo);
  // VANTREXO_DATABASE when set and not empty, else the files under
  // VANTREXO_DRIVE, else under "/".
  static StoreLocation from_environment();

  bool is_database() const { return database_; }
  // The drive; "/" for a database.
  const std::filesystem::path& drive() const { return drive_; }
  // The connection string; empty for the files under a drive.
  const std::string& conninfo() const { return conninfo_; }

  // For messages: "the files under DRIVE", or "database USER@HOST:PORT/NAME"
  // with what the connection string sets, never its password.
  std::string display_name() const;

 private:
  StoreLocation(bool database, std::filesystem::path drive, std::string conninfo)
      : database_(database), drive_(std::move(drive)), conninfo_(std::move(conninfo)) {}
  bool database_ = false;
  std::filesystem::path drive_;
  std::string conninfo_;
};

// The store the programs open their files from. For a database it fails
// only when the connection string cannot be read (the server is first met
// when a file is opened); the files under a drive never fail here.
Result<std::unique_ptr<FileStore>> make_file_store(const StoreLocation& location);

// The administrative operations on the files there; fails as make_file_store.
Result<std::unique_ptr<FileAdmin>> make_file_admin(const StoreLocation& location);

// What the engine has cost this process so far on that location's backend,
// in one line of words (for VANTREXO_ENGINE_STATS): the SQLite files'
// checkpoints and the commits that waited for them, or the server's round
// trips, statements, commits, connections and the time spent waiting for it.
std::string engine_statistics_in_words(const StoreLocation& location);

}  // namespace vrx

#endif  // PLATFORM_FILES_STORE_LOCATION_H_
