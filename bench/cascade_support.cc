/*
 * Runs the dravel-script binary as a child process on a benchmark drive and times a deletion. The
 * script is fed to the child's stdin, and the child's stdout transcript is scanned line by line as
 * it arrives. The second Ds_MAR text marks the start and a type-48 message box marks the end; at
 * each of these points the ChildOptions hooks run, and at the end the child's peak memory is also
 * sampled. Once the child exits, the engine figures it wrote to its stderr file are parsed.
 * count_all and remaining_keys then open the PRODUTO, HISTVAL and HISTMOV files read-only through
 * SQLite to report what the deletion left behind.
 */
#include "bench/cascade_support.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/files/sqlite_store.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using dravel::FileId;

// "checkpoints N (F failed), P pages copied, S s; commits that waited W, X s",
// or on a database "round trips R, statements S, commits C, connections N;
// waiting for the server W s".
void read_engine_figures(const fs::path& stderr_file, ChildRun& run) {
  // Every line is tried against both formats, and only a full match (all conversions filled)
  // updates the run. A later matching line therefore replaces an earlier one, and an unreadable
  // file leaves the defaults in place.
  std::ifstream in(stderr_file);
  for (std::string line; std::getline(in, line);) {
    unsigned long long checkpoints = 0, failed = 0, pages = 0, waits = 0;
    double seconds = 0, wait_seconds = 0;
    if (std::sscanf(line.c_str(),
                    "checkpoints %llu (%llu failed), %llu pages copied, %lf s; commits that "
                    "waited %llu, %lf s",
                    &checkpoints, &failed, &pages, &seconds, &waits, &wait_seconds) == 6) {
      run.checkpoint_seconds = seconds;
      run.checkpoint_wait_seconds = wait_seconds;
    }
    unsigned long long round_trips = 0, statements = 0, commits = 0, connections = 0;
    if (std::sscanf(line.c_str(),
                    "round trips %llu, statements %llu, commits %llu, connections %llu; "
                    "waiting for the server %lf s",
                    &round_trips, &statements, &commits, &connections, &wait_seconds) == 5) {
      run.round_trips = round_trips;
      run.statements = statements;
      run.commits = commits;
      run.wait_seconds = wait_seconds;
    }
  }
}

// VmHWM of a running process, in KiB. (The rusage of a child forked from
// this process would count this process's own pages as well.)
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The field after "VmHWM:" is a padded number and a unit, e.g. "   52340 kB"; stol skips the
    // blanks and stops at the space, giving 52340. If there is no such line, or no readable file,
    // the result is 0.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

std::int64_t count_records(const fs::path& drive, FileId file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file_path(drive, file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &s, nullptr);
  // -1 stands for a count that could not be read, i.e. the statement yielded no row.
  const std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

}  // namespace

fs::path file_path(const fs::path& drive, FileId file) {
  return vrx::map_catalogue_path(dravel::describe(file).catalogue_path, drive);
}

ChildRun run_dravel_script(const fs::path& drive, const std::string& script,
                           const std::string& user, const ChildOptions& options) {
  ChildRun run;
  int to_child[2], from_child[2];
  // The script reaches the child's stdin through to_child, and its transcript comes back from its
  // stdout through from_child.
  if (pipe(to_child) != 0 || pipe(from_child) != 0) {
    run.failure = "pipe failed";
    return run;
  }
  const std::string binary = std::string(VANTREXO_BINARY_DIR) + "/dravel-script";
  const std::string drive_text = drive.string();
  const fs::path stderr_file = drive / "dravel-script.stderr";
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  // In the child, stdin and stdout become pipe ends and stderr goes to the file, or stays
  // inherited if the file cannot be opened. All four original pipe descriptors are then closed. If
  // execl returns, the child exits with 127, which becomes run.status.
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    if (const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); err >= 0) {
      dup2(err, 2);
      close(err);
    }
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    setenv("VANTREXO_DRIVE", drive_text.c_str(), 1);
    setenv("VANTREXO_USUARIO", user.c_str(), 1);
    setenv("VANTREXO_ENGINE_STATS", "1", 1);
    if (!options.database.empty()) setenv("VANTREXO_DATABASE", options.database.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops the ends it does not use, so reading from_child reaches end of file once the
  // child closes its stdout.
  close(to_child[0]);
  close(from_child[1]);
  // The whole script is written at once. A short write records a failure, but the transcript is
  // still read and the child is still waited for.
  if (write(to_child[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
    run.failure = "could not write the script";
  }
  // The script's end (which closes the form) is sent only once the deletion
  // has ended and the child's peak memory has been read.
  bool script_open = true;

  std::size_t ds_mar_lines = 0;
  Clock::time_point cascade_start{}, cascade_end{};
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    // A read of zero (the child closed stdout) or an error ends the loop. Every line in one chunk
    // gets that chunk's arrival time.
    const ssize_t n = read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t at = 0;
    // Complete lines are handled and then erased from pending; a line cut off by the chunk's end
    // stays in pending until its newline arrives.
    for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string_view line(pending.data() + at, nl - at);
      // The second text of Ds_MAR is the brand lookup that opens "EXCLUI".
      if (line.starts_with("text Ds_MAR ") && ++ds_mar_lines == 2) {
        cascade_start = now;
        if (options.at_start) options.at_start(pid);
      }
      // A Frm_Dsp caption counts as a shown product unless it is the empty caption.
      if (line.starts_with("caption Frm_Dsp ") && line != "caption Frm_Dsp \"\"") ++run.products;
      if (line.starts_with("msgbox 36 ")) ++run.prompts;
      // The type-48 box ends the deletion: its time is kept and at_end runs. The peak memory is
      // read while the child is still alive, and closing the child's stdin lets it reach the end
      // of its input.
      if (line.starts_with("msgbox 48 ")) {
        cascade_end = now;
        if (options.at_end) options.at_end(pid);
        run.peak_kib = peak_resident_kib(pid);
        close(to_child[1]);
        script_open = false;
      }
    }
    pending.erase(0, at);
  }
  // Without an end box, stdin is closed here so the child is not left waiting for input before
  // waitpid.
  if (script_open) close(to_child[1]);
  close(from_child[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  const auto exited = Clock::now();
  run.total_seconds = std::chrono::duration<double>(exited - t0).count();
  if (cascade_end != Clock::time_point{}) {
    run.close_seconds = std::chrono::duration<double>(exited - cascade_end).count();
  }
  // This is the exit code when the child exited normally, and -1 when a signal ended it.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  read_engine_figures(stderr_file, run);
  // A default time point means the marker never appeared. With the start at 1.2 s and the end at
  // 4.7 s after fork, cascade_seconds is 3.5. The failure text replaces any earlier one.
  if (cascade_start == Clock::time_point{} || cascade_end == Clock::time_point{}) {
    run.failure = "the transcript shows no complete deletion";
  } else {
    run.cascade_seconds = std::chrono::duration<double>(cascade_end - cascade_start).count();
  }
  return run;
}

std::int64_t count_all(const fs::path& drive) {
  // A file whose count fails adds -1 to the sum.
  return count_records(drive, FileId::produto) + count_records(drive, FileId::histval) +
         count_records(drive, FileId::histmov);
}

std::uint64_t remaining_keys(const fs::path& drive) {
  KeyDigest digest;
  // Any open, prepare or step error aborts, so a digest is returned only after every key of all
  // three files was read. ORDER BY k0 makes the digest independent of the rows' order in the
  // files. Calling end_file after each file makes the same keys split differently across files
  // give a different digest.
  for (FileId file : {FileId::produto, FileId::histval, FileId::histmov}) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file_path(drive, file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT k0 FROM records ORDER BY k0", -1, &s, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const auto* key = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0));
      digest.add_key({key, static_cast<std::size_t>(sqlite3_column_bytes(s, 0))});
    }
    if (rc != SQLITE_DONE) std::abort();
    sqlite3_finalize(s);
    sqlite3_close(db);
    digest.end_file();
  }
  return digest.value();
}

}  // namespace bench
