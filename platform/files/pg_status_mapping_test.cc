#include "platform/files/pg_status_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace vrx {
namespace {

TEST(PgStatusMapping, TurnsSqlstatesIntoStatuses) {
  struct Case {
    FailedStep step;
    const char* sqlstate;
    const char* expected;
  };
  const Case cases[] = {
      {FailedStep::open, "", "30"},       // refused, unreachable, timed out: no server answered
      {FailedStep::open, "3D000", "35"},  // no such database
      {FailedStep::open, "3F000", "35"},  // no such schema
      {FailedStep::open, "42P01", "35"},  // no such table
      {FailedStep::open, "28P01", "37"},  // wrong password
      {FailedStep::open, "28000", "37"},  // no such role, or pg_hba.conf refuses
      {FailedStep::open, "42501", "37"},  // no privilege
      {FailedStep::open, "25006", "37"},  // input-output on a read-only server
      {FailedStep::open, "42703", "39"},  // a column of ours missing
      {FailedStep::open, "42883", "39"},  // a column of another type
      {FailedStep::open, "53300", "30"},  // too many connections
      {FailedStep::open, "57P03", "30"},  // the server is starting or stopping
      {FailedStep::open, "08006", "30"},
      {FailedStep::open, "XX000", "30"},
      {FailedStep::open, "55P03", "99"},  // the file-open lock kept by a rebuild
      {FailedStep::operation, "55P03", "99"},
      {FailedStep::operation, "40P01", "99"},
      {FailedStep::operation, "40001", "99"},
      {FailedStep::operation, "23505", "22"},
      {FailedStep::operation, "42P01", "30"},  // the table went away under us
      {FailedStep::operation, "42501", "30"},
      {FailedStep::operation, "25006", "30"},
      {FailedStep::operation, "57014", "30"},  // statement_timeout
      {FailedStep::operation, "57P01", "30"},  // terminated by an administrator
      {FailedStep::operation, "", "30"},
      {FailedStep::open, "3d000", "30"},  // not a code: lower case
      {FailedStep::open, "3D00", "30"},
      {FailedStep::open, "3D0000", "30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.sqlstate + "\"" +
                 (c.step == FailedStep::open ? " at open" : " later"));
    const FileStatus status = status_from_sqlstate(c.step, c.sqlstate);
    EXPECT_EQ(status.code(), c.expected);
    EXPECT_EQ(status.condition(), Condition::none);
  }
}

TEST(PgStatusMapping, ReadsTheSqlstateOfAFailedConnection) {
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000\n", "3D000"},
      {"connection to server at \"db\" (10.0.0.1), port 5432 failed: FATAL:  28P01", "28P01"},
      // A localised severity does not matter.
      {"falha na conexão com o servidor: FATAL:  53300\n", "53300"},
      // Several hosts tried: the last server that answered.
      {"connection to server at \"a\", port 1 failed: FATAL:  57P03\n"
       "connection to server at \"b\", port 2 failed: FATAL:  3D000\n",
       "3D000"},
      {"connection to server at \"b\", port 2 failed: FATAL:  3D000\n"
       "connection to server at \"a\", port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n",
       "3D000"},
      // No server answered.
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n", ""},
      {"could not translate host name \"nowhere\" to address: Name or service not known\n", ""},
      {"timeout expired\n", ""},
      // Not a code.
      {"FATAL:  3d000\n", ""},
      {"FATAL: 3D000\n", ""},
      {"FATAL:  3D0000\n", ""},
      {":  ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sqlstate_in_connection_message(c.message), c.expected);
  }
}

}  // namespace
}  // namespace vrx
