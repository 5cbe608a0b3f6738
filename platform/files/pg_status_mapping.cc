#include "platform/files/pg_status_mapping.h"

namespace vrx {
namespace {

bool is_sqlstate(std::string_view code) {
  if (code.size() != 5) return false;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

FileStatus status_from_sqlstate(FailedStep step, std::string_view sqlstate) {
  if (!is_sqlstate(sqlstate)) return FileStatus::damaged();
  // Another program in the way: a lock kept beyond lock_timeout (a table a
  // rebuild holds, the file-open lock), or a conflict the server resolved
  // by cancelling us. As good as a record held by another program.
  if (sqlstate == "55P03" || sqlstate == "40001" || sqlstate == "40P01") {
    return FileStatus::record_locked();
  }
  if (sqlstate == "23505") return FileStatus::duplicate_key();
  if (step == FailedStep::operation) return FileStatus::damaged();

  const std::string_view sqlclass = sqlstate.substr(0, 2);
  // No such database, schema or table.
  if (sqlstate == "3D000" || sqlstate == "3F000" || sqlstate == "42P01") {
    return FileStatus::missing_file();
  }
  // Refused: authentication, no privilege (to connect, or on the table),
  // input-output on a server that only reads (a standby).
  if (sqlclass == "28" || sqlstate == "42501" || sqlstate == "25006") {
    return FileStatus::no_permission();
  }
  // The table is there but our statements do not fit it: a column missing
  // or of another type.
  if (sqlclass == "42") return FileStatus::conflicting_file();
  // Too many connections, a server starting or stopping, a lost
  // connection, out of resources, an internal error.
  return FileStatus::damaged();
}

std::string sqlstate_in_connection_message(std::string_view message) {
  std::string found;
  std::size_t line_start = 0;
  while (line_start <= message.size()) {
    std::size_t line_end = message.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = message.size();
    const std::string_view line = message.substr(line_start, line_end - line_start);
    // "SEVERITY:  CODE" ends the line of a server's error, whatever the
    // severity's word in the server's language.
    if (line.size() >= 8 && line.substr(line.size() - 8, 3) == ":  ") {
      const std::string_view code = line.substr(line.size() - 5);
      if (is_sqlstate(code)) found = code;
    }
    line_start = line_end + 1;
  }
  return found;
}

}  // namespace vrx
