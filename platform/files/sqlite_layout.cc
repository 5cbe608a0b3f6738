#include "platform/files/sqlite_layout.h"

#include "platform/files/file_description.h"

namespace vrx::sqlite_detail {

std::string page_size_problem(std::size_t page_size) {
  // x & (x - 1) clears the lowest set bit, so it is zero only for powers of two: 4096 & 4095 is 0,
  // but 3000 & 2999 is not.
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
    return "page size " + std::to_string(page_size) + " is not a power of two from 512 to 65536";
  }
  return {};
}

std::string description_text(const FileDescription& d) {
  return "vrx indexed file " + std::to_string(kFormatVersion) + "; " + description_in_words(d);
}

std::uint32_t description_tag(const FileDescription& d) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : description_text(d)) {
    hash = (hash ^ c) * 16777619u;
  }
  return hash;
}

std::string create_schema_sql(const FileDescription& d) {
  std::string sql = "CREATE TABLE vrx_meta(name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);\n";
  sql += "CREATE TABLE records(seq INTEGER PRIMARY KEY AUTOINCREMENT";
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    sql += ", k" + std::to_string(n) + " BLOB NOT NULL";
    // Only k0 is unique in the table itself; the alternate keys get their own indexes below, which
    // is why that loop starts at 1.
    if (n == 0) sql += " UNIQUE";
  }
  sql += ", data BLOB NOT NULL);\n";
  for (std::size_t n = 1; n < d.keys.size(); ++n) {
    sql += create_index_sql(d, n) + ";\n";
  }
  sql +=
      "INSERT INTO vrx_meta(name, value) VALUES('description', '" + description_text(d) + "');\n";
  sql += "PRAGMA application_id = " + std::to_string(static_cast<std::int32_t>(kApplicationId)) +
         ";\n";
  // user_version holds a signed 32-bit number, so a tag of 2^31 or more is written as a negative
  // number with the same bits.
  sql += "PRAGMA user_version = " + std::to_string(static_cast<std::int32_t>(description_tag(d))) +
         ";\n";
  return sql;
}

std::string index_name(std::size_t key) { return "records_k" + std::to_string(key); }

std::string create_index_sql(const FileDescription& d, std::size_t key,
                             const std::string& schema) {
  const std::string k = "k" + std::to_string(key);
  return d.keys[key].duplicates
             ? "CREATE INDEX " + schema + index_name(key) + " ON records(" + k + ", seq)"
             : "CREATE UNIQUE INDEX " + schema + index_name(key) + " ON records(" + k + ")";
}

std::string insert_sql(const FileDescription& d) {
  std::string columns, values;
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    columns += "k" + std::to_string(n) + ", ";
    // Keys take ?1 to ?n and data takes ?n+1: with two keys the values are (?1, ?2, ?3).
    values += "?" + std::to_string(n + 1) + ", ";
  }
  return "INSERT INTO records(" + columns + "data) VALUES(" + values + "?" +
         std::to_string(d.keys.size() + 1) + ")";
}

}  // namespace vrx::sqlite_detail
