// Runs a fuzz target's inputs once each, without libFuzzer, in the ordinary
// builds: `ctest` replays every target's regression inputs (fuzz/regressions/)
// and its seeds (fuzz/corpus/) this way, so an input that once found a fault
// is tried again by every `make test`, with and without the sanitizers.
//
//   TARGET_replay [--seconds N] FILE_OR_FOLDER...
//
// Each input must finish within N seconds (default 5): one that does not is
// a finding, named on stderr, and the run ends with status 1. A finding of
// the target's own oracle aborts, as under libFuzzer. Each input's time is
// printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

// Optional, as for libFuzzer: a target without a set-up of its own has none.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input under way, for the message of an input that runs too long.
char current[4096];

void too_slow(int) {
  static const char before[] = "FINDING: no end within the time allowed: ";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, before, sizeof before - 1);
  ignored = ::write(STDERR_FILENO, current, std::strlen(current));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seconds = 5;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
      continue;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
      inputs.emplace_back(arg);
    } else {
      std::fprintf(stderr, "%s: no input at %s\n", argv[0], arg.c_str());
      return 2;
    }
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::signal(SIGALRM, too_slow);
  for (const std::filesystem::path& input : inputs) {
    const std::string bytes = vrx::fuzz::file_bytes(input);
    std::snprintf(current, sizeof current, "%s", input.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    ::alarm(seconds);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ::alarm(0);
    const double taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f s  %s\n", taken, input.c_str());
  }
  std::printf("%zu input(s), each within %u s\n", inputs.size(), seconds);
  return 0;
}
