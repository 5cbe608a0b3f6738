/*
 * Tests CopyRowReader against streams built with copy_header(), append_copy_row() and
 * copy_trailer(). Each stream is fed whole and in pieces as small as one byte, so that every unit
 * is split across feed() calls at many offsets. The tests check the records delivered, whether the
 * trailer was reached, and the reason for a refusal. The bad streams are a good stream with a few
 * bytes replaced, at offsets derived from the 19-byte header and the 10-byte rows of 4-byte
 * records.
 */
#include "platform/files/pg_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrx::pg {
namespace {

// What a run delivered, and how the reader ended.
struct Read {
  std::vector<std::string> records;
  bool finished = false;
  std::string problem;
};

// Feeds `stream` in pieces of `piece` bytes (0: whole).
Read read(std::string_view stream, std::size_t record_length, std::size_t piece = 0) {
  // A new reader for each run, so that no state carries over between piece sizes.
  CopyRowReader reader(record_length);
  Read out;
  // A piece one byte longer than the stream makes a single feed() of all of it.
  if (piece == 0) piece = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    if (!reader.feed(stream.substr(at, piece), [&](std::string_view r) {
          out.records.emplace_back(r);
          return true;
        })) {
      break;
    }
  }
  out.finished = reader.finished();
  out.problem = reader.problem();
  return out;
}

std::string stream_of(const std::vector<std::string>& records) {
  std::string s = copy_header();
  for (const std::string& r : records) append_copy_row(s, r);
  return s + copy_trailer();
}

TEST(PgCopy, RecordsComeBackWhateverThePiecesTheStreamArrivesIn) {
  // The records include NUL, 0xFF and high-bit bytes, to show that record bytes are passed on
  // untouched.
  const std::vector<std::string> records = {std::string("A\0\xFF" "1", 4), "BBBB",
                                           std::string("\x80\x7F\0z", 4)};
  const std::string stream = stream_of(records);
  // With pieces of 1 byte every unit is split at every byte; pieces of 19 bytes end exactly at the
  // end of the header.
  for (std::size_t piece : {0, 1, 2, 3, 5, 7, 19}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const Read got = read(stream, 4, piece);
    EXPECT_EQ(got.records, records);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.problem, "");
  }
  // A stream with no rows (the header followed straight by the trailer) is still finished.
  EXPECT_TRUE(read(stream_of({}), 4).finished);
}

TEST(PgCopy, RefusesStreamsThatAreNotSoundRecords) {
  const std::string good = stream_of({"ABCD", "EFGH"});
  // 19: the row data starts here, and each row of a 4-byte record takes 10 bytes.
  const std::size_t first_row = copy_header().size();
  struct Case {
    const char* what;
    std::string stream;
    std::size_t records_before;
    const char* problem;
  };
  // Offset 15 is the extension length (after the 11-byte signature and 4 bytes of flags); 3
  // extension bytes go in at offset 19.
  std::string extended = good;
  extended.replace(15, 4, std::string("\0\0\0\3", 4));  // a header extension of 3 bytes
  extended.insert(19, "xyz");
  // first_row + 10 is the field count of the second row; 00 01 00 00 sets flag bit 16; 0x7F000000
  // is above the 1 << 16 limit; the records_before column counts the records delivered before the
  // refusal.
  const Case cases[] = {
      {"another signature", "PGCOPY\n\377\r\n\1" + good.substr(11), 0, "signature"},
      {"rows with OIDs", good.substr(0, 11) + std::string("\0\1\0\0", 4) + good.substr(15), 0,
       "flags"},
      {"a record of another length", good.substr(0, first_row) + std::string("\0\1\0\0\0\3", 6) +
       "ABC" + copy_trailer(), 0, "record 1 has 3 bytes instead of 4"},
      {"a null record", good.substr(0, first_row) + std::string("\0\1\xFF\xFF\xFF\xFF", 6) +
       copy_trailer(), 0, "record 1 is null"},
      {"two fields", good.substr(0, first_row + 10) + std::string("\0\2", 2) + good.substr(first_row + 12),
       1, "row 2 has 2 fields instead of 1"},
      {"bytes after the end", good + "x", 2, "bytes after the end of the rows"},
      {"a header too long", good.substr(0, 15) + std::string("\x7F\0\0\0", 4), 0,
       "header is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every bad stream is also fed in small pieces, because the refusal must not depend on where
    // the pieces are cut.
    for (std::size_t piece : {0, 1, 3}) {
      const Read got = read(c.stream, 4, piece);
      EXPECT_EQ(got.records.size(), c.records_before);
      EXPECT_FALSE(got.finished);
      EXPECT_NE(got.problem.find(c.problem), std::string::npos) << got.problem;
    }
  }
  // A header extension is passed over; a stream cut short is not finished.
  EXPECT_TRUE(read(extended, 4, 2).finished);
  // The extension's 3 bytes are skipped, and both records still arrive when the stream is fed
  // whole.
  EXPECT_EQ(read(extended, 4).records.size(), 2u);
  // Cutting 3 bytes removes the trailer and the last byte of a record: the reader only waits for
  // more, so there is no problem and the stream is not finished.
  const Read cut = read(good.substr(0, good.size() - 3), 4);
  EXPECT_FALSE(cut.finished);
  EXPECT_EQ(cut.problem, "");
}

}  // namespace
}  // namespace vrx::pg
