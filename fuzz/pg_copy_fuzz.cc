// Arbitrary bytes read as the COPY binary stream a server sends for a dump
// (platform/files/pg_copy.h). The first input byte chooses the record length
// (1 to 16), the second how the stream is cut into pieces; the rest is the
// stream.
//
// The reader must never crash or keep more than a record's worth of bytes;
// it must read the same records and come to the same end (finished, refused
// with the same reason, or cut short) whatever the pieces; every record it
// delivers has the record length; and records it read from a finished
// stream, written again, read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/files/pg_copy.h"

namespace vrx::fuzz {
namespace {

struct Outcome {
  std::vector<std::string> records;
  bool finished = false;
  std::string problem;
  bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view stream, std::size_t length, std::size_t piece) {
  pg::CopyRowReader reader(length);
  Outcome out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const bool going = reader.feed(stream.substr(at, piece), [&](std::string_view record) {
      check(record.size() == length, "a record of another length delivered");
      out.records.emplace_back(record);
      return true;
    });
    if (!going) break;
  }
  check(reader.rows() == out.records.size(), "rows counted apart from those delivered");
  out.finished = reader.finished();
  out.problem = reader.problem();
  check(!(out.finished && !out.problem.empty()), "finished and refused at once");
  return out;
}

}  // namespace
}  // namespace vrx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrx::fuzz;
  if (size < 2) return 0;
  const std::size_t length = 1 + data[0] % 16;
  const std::size_t piece = 1 + data[1] % 23;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = read(stream, length, stream.size() + 1);
  const Outcome pieces = read(stream, length, piece);
  check(whole == pieces, "the pieces changed what was read: " + whole.problem + " / " +
                             pieces.problem);
  if (whole.finished) {
    std::string again = vrx::pg::copy_header();
    for (const std::string& r : whole.records) vrx::pg::append_copy_row(again, r);
    again += vrx::pg::copy_trailer();
    const Outcome reread = read(again, length, piece);
    check(reread.finished && reread.records == whole.records, "written again, read otherwise");
  }
  return 0;
}
