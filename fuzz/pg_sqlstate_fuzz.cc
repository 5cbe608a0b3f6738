// Arbitrary bytes read as libpq's message for a failed connection, for the
// SQLSTATE the server put there (platform/files/pg_status_mapping.h), and
// every code found turned into a file status.
//
// Never a crash; a code found is five digits or capitals that stand at the
// end of a line of the message after ":  "; the status of any code is one
// of the statuses an open can give; and a server's line added after any
// message is what is read.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/files/pg_status_mapping.h"

namespace {

bool is_code(const std::string& code) {
  if (code.size() != 5) return false;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

void check_status(const std::string& code) {
  for (vrx::FailedStep step : {vrx::FailedStep::open, vrx::FailedStep::operation}) {
    const vrx::FileStatus file_status = vrx::status_from_sqlstate(step, code);
    const std::string_view status = file_status.code();
    vrx::fuzz::check(status == "22" || status == "30" || status == "35" || status == "37" ||
                         status == "39" || status == "99",
                     "an unexpected status " + std::string(status) + " for \"" + code + "\"");
    if (step == vrx::FailedStep::operation) {
      vrx::fuzz::check(status == "22" || status == "30" || status == "99",
                       "an open's status after the open, for \"" + code + "\"");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vrx::fuzz::check;
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string found = vrx::sqlstate_in_connection_message(message);
  if (!found.empty()) {
    check(is_code(found), "not a code: " + vrx::fuzz::hex(found));
    check(message.find(":  " + found + "\n") != std::string::npos ||
              message.ends_with(":  " + found),
          "a code from nowhere: " + found);
  }
  check_status(found);
  // The first five bytes, as a code of their own.
  check_status(message.substr(0, 5));
  const std::string added = message + "\nconnection to server at \"h\", port 1 failed: FATAL:  57P03\n";
  check(vrx::sqlstate_in_connection_message(added) == "57P03", "the last server's code missed");
  return 0;
}
