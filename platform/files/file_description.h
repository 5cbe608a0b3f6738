// What every backend checks of a file description, and the description in
// words as a file keeps it to be compared at open. Pure functions.
#ifndef PLATFORM_FILES_FILE_DESCRIPTION_H_
#define PLATFORM_FILES_FILE_DESCRIPTION_H_

#include <string>
#include <string_view>

#include "platform/files/indexed_file.h"

namespace vrx {

// Empty when the description can describe an indexed file, else why not.
std::string description_problem(const FileDescription& description);

// "record length 31; key 0 at 0 length 3; key 1 at 3 length 28 duplicates":
// the record length and the keys, which make a file what it is.
std::string description_in_words(const FileDescription& description);

// The bytes of key `key` in a record. Precondition: the key lies inside it.
inline std::string_view key_in(std::string_view record, const KeyDescription& key) {
  return record.substr(key.offset, key.length);
}

}  // namespace vrx

#endif  // PLATFORM_FILES_FILE_DESCRIPTION_H_
