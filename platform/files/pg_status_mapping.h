// Turns the failures a PostgreSQL server reports (its SQLSTATE codes) into
// file statuses, in one place, beside the mapping of SQLite's failures
// (status_mapping.h). Pure functions; callable from any thread.
#ifndef PLATFORM_FILES_PG_STATUS_MAPPING_H_
#define PLATFORM_FILES_PG_STATUS_MAPPING_H_

#include <string>
#include <string_view>

#include "platform/files/file_status.h"
#include "platform/files/status_mapping.h"

namespace vrx {

// `sqlstate` is the five-character code of the server's error; empty for a
// failure the server did not report (it could not be reached, the
// connection broke, no answer came in time). At open (connecting, finding
// the table, preparing the statements) "35", "37" and "39" tell the kinds
// of unusable file apart; later every permanent failure is "30". "99" is a
// lock another program keeps too long, "22" a duplicate key.
FileStatus status_from_sqlstate(FailedStep step, std::string_view sqlstate);

// The SQLSTATE in libpq's message for a failed connection, written with the
// error verbosity PQERRORS_SQLSTATE ("connection to server at ... failed:
// FATAL:  3D000"): that of the last server that answered with one, or
// empty when no server did (refused, unreachable, timed out). Never the
// localised text: only the code is read. Any bytes are accepted.
std::string sqlstate_in_connection_message(std::string_view message);

}  // namespace vrx

#endif  // PLATFORM_FILES_PG_STATUS_MAPPING_H_
