/*
 * Writes and reads the binary COPY stream of rows that each hold one bytea record. The three
 * writers produce the header, each row and the trailer as byte strings, which a caller joins in
 * that order. CopyRowReader is a state machine: wanted() gives the size of the unit expected next
 * (signature, flags, extension length, field count, length or record), feed() gathers that unit in
 * part_ across pieces, checks it and moves to the next state. Once refuse() has set problem_,
 * every later feed() returns false at once.
 */
#include "platform/files/pg_copy.h"

namespace vrx::pg {
namespace {

// The length is given explicitly because the signature contains a NUL byte, where a literal on its
// own would end.
constexpr std::string_view kSignature("PGCOPY\n\377\r\n\0", 11);
// Flags bit 16: every row carries an OID; bits 0 to 15: reserved for flags a
// reader must understand. Neither may be set in a stream of ours.
constexpr std::uint32_t kRefusedFlags = 0x0001FFFF;
// A header extension longer than this is no stream of ours.
constexpr std::uint32_t kMaxExtension = 1 << 16;

// Appends the low `bytes` bytes of `value`, most significant first; put_be(out, 0xFFFF, 2) appends
// FF FF, which is the int16 -1 of the trailer.
void put_be(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the bytes as one big-endian unsigned number; it is only given units of 2 or 4 bytes, so
// nothing is shifted out. For example, 00 00 00 03 gives 3.
std::uint32_t be(std::string_view bytes) {
  std::uint32_t value = 0;
  for (unsigned char c : bytes) value = (value << 8) | c;
  return value;
}

}  // namespace

// Zero flags and an empty extension make 11 + 4 + 4 = 19 bytes, so the first row always starts at
// offset 19.
std::string copy_header() {
  std::string out(kSignature);
  put_be(out, 0, 4);  // flags
  put_be(out, 0, 4);  // no header extension
  return out;
}

// Each row adds 6 bytes of framing to its record: the field count 1 as an int16, then the length
// as an int32.
void append_copy_row(std::string& out, std::string_view record) {
  put_be(out, 1, 2);
  put_be(out, static_cast<std::uint32_t>(record.size()), 4);
  out.append(record);
}

std::string copy_trailer() {
  std::string out;
  put_be(out, 0xFFFF, 2);
  return out;
}

// Extension bytes are skipped by count in feed() and are never gathered, so that state, like done,
// wants no unit here.
std::size_t CopyRowReader::wanted() const {
  switch (state_) {
    case State::signature:
      return kSignature.size();
    case State::flags:
    case State::extension_length:
    case State::length:
      return 4;
    case State::field_count:
      return 2;
    case State::data:
      return record_length_;
    case State::extension:
    case State::done:
      break;
  }
  return 0;
}

// Returns false so that feed() can end with `return refuse(...)`; clearing part_ frees the unit
// that was only partly read.
bool CopyRowReader::refuse(std::string why) {
  problem_ = std::move(why);
  part_.clear();
  return false;
}

bool CopyRowReader::feed(std::string_view piece,
                         const std::function<bool(std::string_view record)>& row) {
  // A refused stream stays refused, so no byte after the refusal reaches `row`.
  if (!problem_.empty()) return false;
  while (!piece.empty()) {
    if (state_ == State::done) return refuse("bytes after the end of the rows");
    // The extension may cross several pieces; extension_left_ carries what is still to be skipped
    // from one feed() to the next.
    if (state_ == State::extension) {
      const std::size_t skipped = std::min<std::size_t>(extension_left_, piece.size());
      piece.remove_prefix(skipped);
      extension_left_ -= static_cast<std::uint32_t>(skipped);
      if (extension_left_ == 0) state_ = State::field_count;
      continue;
    }
    // The current unit may already have begun in an earlier piece, so only the bytes it still
    // lacks are taken from this one.
    const std::size_t need = wanted() - part_.size();
    // The length was already checked against record_length_ in the length state, so a record that
    // lies wholly inside the piece goes to `row` as a view of the piece.
    if (state_ == State::data && part_.empty() && piece.size() >= need) {
      // The whole record in this piece: no copy.
      ++rows_;
      // The state moves on before `row` runs, so a reader stopped by `row` would go on with the
      // next row's field count.
      state_ = State::field_count;
      const std::string_view record = piece.substr(0, need);
      piece.remove_prefix(need);
      if (!row(record)) return false;
      continue;
    }
    const std::size_t take = std::min(need, piece.size());
    part_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    // The piece ran out before the unit was complete; its bytes wait in part_ for the next feed().
    if (part_.size() < wanted()) break;
    switch (state_) {
      case State::signature:
        if (part_ != kSignature) return refuse("not a binary COPY stream (its signature differs)");
        state_ = State::flags;
        break;
      case State::flags:
        // Only bits 0 to 16 are refused; higher flag bits pass.
        if ((be(part_) & kRefusedFlags) != 0) {
          return refuse("the stream's flags ask for what no stream of records has");
        }
        state_ = State::extension_length;
        break;
      case State::extension_length:
        extension_left_ = be(part_);
        // For example, a length of 0x7F000000 is refused here, before any byte of the extension is
        // skipped.
        if (extension_left_ > kMaxExtension) return refuse("the stream's header is too long");
        state_ = extension_left_ != 0 ? State::extension : State::field_count;
        break;
      case State::field_count: {
        const std::uint32_t fields = be(part_);
        // The int16 -1 of the trailer reads as 0xFFFF, because be() is unsigned.
        if (fields == 0xFFFF) {
          state_ = State::done;
        } else if (fields != 1) {
          return refuse("row " + std::to_string(rows_ + 1) + " has " + std::to_string(fields) +
                        " fields instead of 1");
        } else {
          state_ = State::length;
        }
        break;
      }
      case State::length: {
        const std::uint32_t length = be(part_);
        // A length of -1 is a null value, which a record column may not hold.
        if (length == 0xFFFFFFFF) {
          return refuse("record " + std::to_string(rows_ + 1) + " is null");
        }
        // The length is checked before any byte of the data is gathered, so a stream that claims a
        // huge record never makes part_ grow beyond one record.
        if (length != record_length_) {
          return refuse("record " + std::to_string(rows_ + 1) + " has " + std::to_string(length) +
                        " bytes instead of " + std::to_string(record_length_));
        }
        state_ = State::data;
        break;
      }
      case State::data:
        ++rows_;
        state_ = State::field_count;
        // The clear at the bottom of the loop is skipped by this return, so part_ is cleared here.
        if (!row(part_)) {
          part_.clear();
          return false;
        }
        break;
      case State::extension:
      case State::done:
        break;
    }
    // A completed unit leaves part_ empty for the next one; the fast path in the data state
    // depends on this.
    part_.clear();
  }
  return true;
}

}  // namespace vrx::pg
