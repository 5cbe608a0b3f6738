/*
 * Validates a file description, returning the first problem found or an empty string, and spells
 * out its record length and keys as text.
 */
#include "platform/files/file_description.h"

namespace vrx {

std::string description_problem(const FileDescription& d) {
  if (d.record_length == 0) return "the record length is zero";
  if (d.keys.empty()) return "the file has no primary key";
  if (d.keys[0].duplicates) return "the primary key admits duplicates";
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    const KeyDescription& key = d.keys[n];
    // Checking the offset first keeps record_length - offset from wrapping below zero; with record
    // length 40, a key at 36 of length 5 is rejected.
    if (key.length == 0 || key.offset > d.record_length ||
        key.length > d.record_length - key.offset) {
      return "key " + std::to_string(n) + " lies outside the record";
    }
  }
  return {};
}

std::string description_in_words(const FileDescription& d) {
  std::string text = "record length " + std::to_string(d.record_length);
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    text += "; key " + std::to_string(n) + " at " + std::to_string(d.keys[n].offset) + " length " +
            std::to_string(d.keys[n].length) + (d.keys[n].duplicates ? " duplicates" : "");
  }
  return text;
}

}  // namespace vrx
