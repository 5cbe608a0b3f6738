// The binary format of COPY for rows of one bytea column (the records), as
// a load writes it and a dump reads it:
//   "PGCOPY\n\377\r\n\0", int32 flags, int32 length of a header extension
//   and its bytes; each row: int16 1 (fields), int32 length, the bytes;
//   at the end int16 -1. Integers are big-endian.
// Pure code without I/O; objects are used from one thread.
#ifndef PLATFORM_FILES_PG_COPY_H_
#define PLATFORM_FILES_PG_COPY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vrx::pg {

// The bytes before the first row.
std::string copy_header();
// Appends one row holding `record`.
void append_copy_row(std::string& out, std::string_view record);
// The bytes after the last row.
std::string copy_trailer();

// Reads the rows of such a stream, handed over in pieces of any size (as
// the server sends them), checking every length against the record length
// before it keeps any byte: memory stays at about one record whatever the
// stream holds. Never trusts the bytes: any stream that is not a sound one
// of records of that length is refused with a reason, and nothing after
// the refusal is delivered.
class CopyRowReader {
 public:
  explicit CopyRowReader(std::size_t record_length) : record_length_(record_length) {}

  // Reads `piece`, calling `row` with each complete record in order. false
  // once the stream is refused (see problem()), or when `row` returned false.
  bool feed(std::string_view piece, const std::function<bool(std::string_view record)>& row);
  // The trailer was read, and nothing came after it.
  bool finished() const { return state_ == State::done && problem_.empty(); }
  // Why the stream was refused; empty while it is sound.
  const std::string& problem() const { return problem_; }
  std::uint64_t rows() const { return rows_; }

 private:
  enum class State { signature, flags, extension_length, extension, field_count, length, data, done };
  bool refuse(std::string why);
  std::size_t wanted() const;

  std::size_t record_length_;
  State state_ = State::signature;
  std::string part_;  // the bytes of the unit being read
  std::uint32_t extension_left_ = 0;
  std::uint64_t rows_ = 0;
  std::string problem_;
};

}  // namespace vrx::pg

#endif  // PLATFORM_FILES_PG_COPY_H_
