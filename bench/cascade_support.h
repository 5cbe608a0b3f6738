// What the cascade benchmark and the checks of its reference share: the
// dravel-script child run on a drive, and what is left in the drive's files.
#ifndef BENCH_CASCADE_SUPPORT_H_
#define BENCH_CASCADE_SUPPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "data/catalogue.h"

namespace bench {

// The data file of the catalogue's `file` on `drive`.
std::filesystem::path file_path(const std::filesystem::path& drive, dravel::FileId file);

struct ChildRun {
  int status = -1;
  double cascade_seconds = 0;  // from the deletion's brand lookup to its final box
  double close_seconds = 0;    // from the final box to the child's exit
  double total_seconds = 0;    // the whole process
  long peak_kib = 0;           // VmHWM of the child
  std::size_t prompts = 0;     // Yes/No boxes seen (none expected)
  std::size_t products = 0;    // products shown while deleting
  // The engine's checkpoint figures, as the child prints them at its end.
  double checkpoint_seconds = 0;       // spent by the checkpointing thread
  double checkpoint_wait_seconds = 0;  // commits waiting for it (a full log)
  // On a database, the engine's figures over the child's whole life.
  std::uint64_t round_trips = 0, statements = 0, commits = 0;
  double wait_seconds = 0;  // waiting for the server
  std::string failure;
};

struct ChildOptions {
  // VANTREXO_DATABASE for the child, when not empty: the files are the
  // tables of that database.
  std::string database;
  // Called with the child's pid as its transcript shows the deletion start,
  // and as it shows its final message box.
  std::function<void(pid_t)> at_start, at_end;
};

// Runs the built dravel-script on `drive` as the operator `user` with
// `script`, reading its transcript as it comes to time the deletion. Its
// stderr goes to dravel-script.stderr on the drive.
ChildRun run_dravel_script(const std::filesystem::path& drive, const std::string& script,
                           const std::string& user, const ChildOptions& options = {});

// Records of PRODUTO, HISTVAL and HISTMOV together.
std::int64_t count_all(const std::filesystem::path& drive);

// FNV-1a over primary keys, file after file, each file's keys in key order:
// two sets of files with the same digest hold the same records.
class KeyDigest {
 public:
  void add_key(std::span<const unsigned char> key) {
    for (unsigned char byte : key) hash_ = (hash_ ^ byte) * kPrime;
    hash_ = (hash_ ^ 0xFF) * kPrime;  // the end of a key
  }
  void end_file() { hash_ = (hash_ ^ 0x1F) * kPrime; }
  std::uint64_t value() const { return hash_; }

 private:
  static constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash_ = 14695981039346656037ULL;
};

// The digest of the primary keys left in PRODUTO, HISTVAL and HISTMOV, in
// that order.
std::uint64_t remaining_keys(const std::filesystem::path& drive);

}  // namespace bench

#endif  // BENCH_CASCADE_SUPPORT_H_
