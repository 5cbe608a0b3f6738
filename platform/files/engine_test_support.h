// Helpers for the engine's tests: a scratch folder per test, records built
// from key values, and the administrative operations as the tests use them.
// Test-only; not part of the engine library.
#ifndef PLATFORM_FILES_ENGINE_TEST_SUPPORT_H_
#define PLATFORM_FILES_ENGINE_TEST_SUPPORT_H_

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_admin.h"
#include "platform/files/indexed_file.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace vrx {

// Shows a status as its two characters and condition in test failures.
inline void PrintTo(const FileStatus& status, std::ostream* out) {
  *out << '"' << status.code() << '"'
       << (status.at_end()        ? " at end"
           : status.invalid_key() ? " invalid key"
                                  : "");
}

}  // namespace vrx

namespace vrx::testing {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vrx-engine-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::input:
      return "input";
    case OpenMode::input_output:
      return "input-output";
    case OpenMode::browse:
      return "browse";
  }
  return "?";
}

inline FileDescription describe(std::string catalogue_path, std::size_t record_length,
                                std::vector<KeyDescription> keys) {
  return {"TESTE", std::move(catalogue_path), record_length, std::move(keys)};
}

// A record of `length` bytes filled with `fill`, with `parts` written at
// their offsets.
inline std::string make_record(std::size_t length,
                               const std::vector<std::pair<std::size_t, std::string>>& parts,
                               char fill = ' ') {
  std::string record(length, fill);
  for (const auto& [offset, bytes] : parts) record.replace(offset, bytes.size(), bytes);
  return record;
}

// A small file of 40-byte records for the administrative operations' tests.
// Key 0: bytes 0-3; key 1: 4-9, duplicates; key 2: 10-14, unique.
inline FileDescription small_file(const char* catalogue_path = "\\Dados\\PEQUENO.VRX") {
  return describe(catalogue_path, 40, {{0, 4, false}, {4, 6, true}, {10, 5, false}});
}

// `count` records of small_file(), not written in key order.
inline std::vector<std::string> small_records(int count) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    char code[16], group[16], alt[16];
    std::snprintf(code, sizeof code, "%04d", (i * 37) % 1000);
    std::snprintf(group, sizeof group, "G%05d", i % 7);
    std::snprintf(alt, sizeof alt, "A%04d", i);
    records.push_back(make_record(40, {{0, code}, {4, group}, {10, alt}, {15, "data"}}));
  }
  return records;
}

inline std::string concatenate(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) all += r;
  return all;
}

inline Status load(FileAdmin& admin, const FileDescription& d,
                   const std::vector<std::string>& records) {
  std::istringstream in(concatenate(records));
  return admin.load(d, in).status();
}

inline std::string dump(FileAdmin& admin, const FileDescription& d, std::size_t key) {
  std::ostringstream out;
  Status result = admin.dump(d, DumpOrder::by_key(key), out);
  return result.ok() ? out.str() : "dump failed: " + result.message();
}

// The check's problems, "cannot check: ..." when it could not be made.
inline std::vector<std::string> check_problems(FileAdmin& admin, const FileDescription& d) {
  Result<CheckReport> report = admin.check(d);
  if (!report.ok()) return {"cannot check: " + report.status().message()};
  return report->problems;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Makes every descriptor this process holds on `lock_file` fail from now on,
// as an I/O error on the lock file would: each is replaced by a read-only
// descriptor, on which taking or releasing a lock fails (EBADF). Returns how
// many were replaced.
inline int break_lock_file(const std::filesystem::path& lock_file) {
  int replaced = 0;
  std::error_code ec;
  const auto target = std::filesystem::canonical(lock_file, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int read_only = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (read_only >= 0 && ::dup2(read_only, fd) == fd) ++replaced;
    if (read_only >= 0) ::close(read_only);
  }
  return replaced;
}

// Makes an index entry without its record, as a damaged file may hold one:
// the record whose primary key is `primary` leaves the table and every index
// but key `key`'s, which keeps its entry. That index must fit in one page (a
// file of a few records). Returns what went wrong, or an empty string.
inline std::string orphan_index_entry(const std::filesystem::path& path, std::size_t key,
                                      const std::string& primary) {
  const std::string index =
      key == 0 ? "sqlite_autoindex_records_1" : "records_k" + std::to_string(key);
  sqlite3* db = nullptr;
  std::int64_t page = 0, page_size = 0;
  auto run = [&](const std::string& sql, std::int64_t* out) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_blob(statement, 1, primary.data(), static_cast<int>(primary.size()),
                        SQLITE_STATIC);
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (out != nullptr) *out = sqlite3_column_int64(statement, 0);
      }
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
  };
  // Everything in the file itself, no log: the page is copied as it stands.
  const auto settled = [&] { return run("PRAGMA wal_checkpoint(TRUNCATE)", nullptr); };
  sqlite3_open(path.c_str(), &db);
  const bool found =
      settled() && run("SELECT rootpage FROM sqlite_schema WHERE name = '" + index + "'", &page) &&
      run("PRAGMA page_size", &page_size);
  sqlite3_close(db);
  if (!found || page <= 1 || page_size <= 0) return "no index " + index;
  const std::string before = file_bytes(path);
  const std::size_t at = static_cast<std::size_t>((page - 1) * page_size);
  if (before.size() < at + static_cast<std::size_t>(page_size) || before[at] != 0x0A) {
    return "the index " + index + " is not one leaf page";
  }
  sqlite3_open(path.c_str(), &db);
  const bool deleted =
      run("DELETE FROM records WHERE k0 = ?1", nullptr) && sqlite3_changes(db) == 1 && settled();
  sqlite3_close(db);
  if (!deleted) return "cannot delete the record";
  std::string after = file_bytes(path);
  after.replace(at, static_cast<std::size_t>(page_size), before, at,
                static_cast<std::size_t>(page_size));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << after;
  return {};
}

// Takes `name` (an index) out of the file's schema as the sqlite3 shell can
// (PRAGMA writable_schema): the file still opens in SQLite, without it.
// Returns what went wrong, or an empty string.
inline std::string drop_from_schema(const std::filesystem::path& path, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string sql = "PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = '" +
                          name + "'; PRAGMA writable_schema = OFF;";
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  const bool dropped = rc == SQLITE_OK && sqlite3_changes(db) == 1;
  std::string failure = rc != SQLITE_OK ? sqlite3_errmsg(db) : dropped ? "" : "no " + name;
  sqlite3_close(db);
  return failure;
}

// Another program's read transaction on a file, as an administrator's
// sqlite3 shell left open, a long dump or a backup would hold one: the
// sqlite3 shell in a process of its own, inside BEGIN from its first read
// until its input ends.
class ShellReader {
 public:
  explicit ShellReader(const std::filesystem::path& file) {
    const std::string shell = find_shell();
    int to[2], from[2];
    if (shell.empty() || ::pipe2(to, O_CLOEXEC) != 0) return;
    if (::pipe2(from, O_CLOEXEC) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], STDIN_FILENO);
      ::dup2(from[1], STDOUT_FILENO);
      ::execl(shell.c_str(), shell.c_str(), "-batch", file.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
    if (pid_ < 0) {
      end();
      return;
    }
    // The count is written once the read transaction holds its snapshot
    // (waited for 10 s at most).
    const std::string begin = "BEGIN; SELECT count(*) FROM sqlite_schema;\n";
    reading_ = ::write(to_, begin.data(), begin.size()) == static_cast<ssize_t>(begin.size());
    char c = 0;
    while (reading_ && c != '\n') {
      pollfd ready = {from_, POLLIN, 0};
      reading_ = ::poll(&ready, 1, 10000) == 1 && ::read(from_, &c, 1) == 1;
    }
  }
  ~ShellReader() { end(); }
  ShellReader(const ShellReader&) = delete;
  ShellReader& operator=(const ShellReader&) = delete;

  bool reading() const { return reading_; }
  // Ends its input: the shell ends the transaction and exits.
  void end() {
    if (to_ >= 0) ::close(std::exchange(to_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    if (from_ >= 0) ::close(std::exchange(from_, -1));
    reading_ = false;
  }

 private:
  static std::string find_shell() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
      const std::size_t end = std::min(folders.find(':', at), folders.size());
      const std::string candidate = folders.substr(at, end - at) + "/sqlite3";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return {};
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reading_ = false;
};

}  // namespace vrx::testing

#endif  // PLATFORM_FILES_ENGINE_TEST_SUPPORT_H_
