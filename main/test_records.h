// Records for the end-to-end tests of the executables: space-filled, with
// just the fields the deletion looks at set; and the data files under a
// test's drive, loaded and read back.
#ifndef MAIN_TEST_RECORDS_H_
#define MAIN_TEST_RECORDS_H_

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalogue.h"
#include "data/record.h"
#include "data/record_layouts.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace dravel::testing {

inline std::string product(std::string_view code, std::string_view brand,
                           std::string_view compl_marca, std::string_view description) {
  Record r(layout::produto::record_length);
  std::fill(r.area().begin(), r.area().end(), ' ');
  r.set_text(layout::produto::pro_codipro, code);
  r.set_text(layout::produto::pro_descpro, description);
  r.set_text(layout::produto::pro_codimar, brand);
  r.set_text(layout::produto::pro_compl_marca, compl_marca);
  return {r.area().begin(), r.area().end()};
}

// A value or movement history record of product `code`; `rest` is the other
// 15 characters of its primary key.
inline std::string history(std::size_t length, std::string_view code, std::string_view rest) {
  Record r(length);
  std::fill(r.area().begin(), r.area().end(), ' ');
  r.set_text(layout::history::codipro, code);
  r.set_text({6, 15}, rest);
  return {r.area().begin(), r.area().end()};
}

// A record of `file` with `key` at its start.
inline std::string record_of(FileId file, std::string_view key) {
  Record r(describe(file).record_length);
  std::fill(r.area().begin(), r.area().end(), ' ');
  r.set_text({0, key.size()}, key);
  return {r.area().begin(), r.area().end()};
}

// Where `file` lies under `drive`.
inline std::filesystem::path path_under(const std::filesystem::path& drive, FileId file) {
  return vrx::map_catalogue_path(describe(file).catalogue_path, drive);
}

// Adds `records` to `file` under `drive`, in one transaction.
inline vrx::Status load_under(const std::filesystem::path& drive, FileId file,
                              const std::vector<std::string>& records) {
  std::string bytes;
  for (const auto& r : records) bytes += r;
  std::istringstream in(bytes);
  return vrx::SqliteFileAdmin(drive).load(describe(file), in).status();
}

// The primary keys of the records of `file` under `drive`, in key order,
// without their trailing spaces; nothing when the file cannot be read.
inline std::optional<std::vector<std::string>> keys_under(const std::filesystem::path& drive,
                                                          FileId file) {
  const vrx::FileDescription& d = describe(file);
  std::ostringstream out;
  if (!vrx::SqliteFileAdmin(drive).dump(d, vrx::DumpOrder::by_key(0), out).ok()) {
    return std::nullopt;
  }
  const std::string bytes = out.str();
  std::vector<std::string> found;
  for (std::size_t at = 0; at + d.record_length <= bytes.size(); at += d.record_length) {
    std::string key = bytes.substr(at + d.keys[0].offset, d.keys[0].length);
    key.erase(key.find_last_not_of(' ') + 1);
    found.push_back(key);
  }
  return found;
}

}  // namespace dravel::testing

#endif  // MAIN_TEST_RECORDS_H_
