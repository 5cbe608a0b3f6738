/*
 * Builds the SQL text that lays an indexed file out as a PostgreSQL table: the table's name from
 * the catalogue path, the key columns and their order, the description comment, the statements
 * that make the table and its indexes, and the query that finds the table at open. The creation
 * statements, the comment statement and the index names all start from table_name().
 */
#include "platform/files/pg_table.h"

#include "platform/files/file_description.h"

namespace vrx::pg {

// Example: "\D\ITENS.VRX" becomes "ITENS.VRX" after the last slash, then "ITENS" without the
// extension, then "itens". A dot at position 0 is not treated as an extension, so ".VRX" keeps its
// dot and is refused.
std::string table_name(const FileDescription& description) {
  std::string_view path = description.catalogue_path;
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot != 0) {
    path = path.substr(0, dot);
  }
  // 63 is PostgreSQL's identifier length limit.
  if (path.empty() || path.size() > 63 || (path[0] >= '0' && path[0] <= '9')) return {};
  std::string name;
  for (char c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
    name += c;
  }
  return name;
}

// Doubling each '"' lets a name carry any character, e.g. a"b gives "a""b".
std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string key_column(std::size_t key) { return "k" + std::to_string(key); }

// seq breaks ties between equal duplicate keys, so they come back in write order.
std::string key_order(const FileDescription& description, std::size_t key) {
  return description.keys[key].duplicates ? key_column(key) + ", seq" : key_column(key);
}

namespace {
constexpr std::string_view kCommentPrefix = "vrx indexed table ";
}  // namespace

std::string table_comment(const FileDescription& description) {
  return std::string(kCommentPrefix) + std::to_string(kTableFormatVersion) + "; " +
         description_in_words(description);
}

bool describes_an_indexed_file(std::string_view comment) {
  return comment.starts_with(kCommentPrefix);
}

// SQL substring counts from 1, hence offset + 1: key 1 at offset 2, length 5 gives substring(data
// FROM 3 FOR 5).
std::string create_table_sql(const FileDescription& d) {
  const std::string table = quoted_identifier(table_name(d));
  std::string sql = "CREATE TABLE " + table +
                    " (seq bigint GENERATED ALWAYS AS IDENTITY (MAXVALUE " +
                    std::to_string(kMaxSeq) + "), data bytea NOT NULL CHECK (octet_length(data) = " +
                    std::to_string(d.record_length) + ")";
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    sql += ", " + key_column(n) + " bytea GENERATED ALWAYS AS (substring(data FROM " +
           std::to_string(d.keys[n].offset + 1) + " FOR " + std::to_string(d.keys[n].length) +
           ")) STORED NOT NULL";
  }
  return sql + ")";
}

std::vector<std::string> create_index_sql(const FileDescription& d) {
  const std::string name = table_name(d);
  const std::string table = quoted_identifier(name);
  std::vector<std::string> sql = {"ALTER TABLE " + table + " ADD CONSTRAINT " +
                                  quoted_identifier(name + "_pkey") + " PRIMARY KEY (seq)"};
  // Keys that admit duplicates get a plain index on (kN, seq); the others get a unique index on kN
  // alone.
  for (std::size_t n = 0; n < d.keys.size(); ++n) {
    const std::string k = key_column(n);
    sql.push_back(std::string(d.keys[n].duplicates ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") +
                  quoted_identifier(name + "_" + k) + " ON " + table + " (" + key_order(d, n) +
                  ")");
  }
  return sql;
}

std::string comment_sql(const FileDescription& d) {
  // The comment holds digits, letters, spaces and ';' only: no quote to double.
  return "COMMENT ON TABLE " + quoted_identifier(table_name(d)) + " IS '" + table_comment(d) + "'";
}

std::string find_table_sql(bool take_file_open_lock) {
  std::string sql =
      "SELECT c.oid, c.relkind = 'r', obj_description(c.oid, 'pg_class'), "
      "has_table_privilege(c.oid, 'SELECT'), has_table_privilege(c.oid, 'DELETE'), "
      "current_setting('transaction_read_only') = 'on' FROM pg_class c";
  if (take_file_open_lock) {
    // Taking the lock inside the lookup saves a round trip; the int4 OID is the first integer of
    // the two-integer advisory lock form.
    sql += " CROSS JOIN LATERAL pg_advisory_lock_shared(c.oid::int4, " +
           std::to_string(kFileOpenLock) + ")";
  }
  return sql + " WHERE c.oid = to_regclass($1)";
}

}  // namespace vrx::pg
