// The engine's operations against the model (fuzz/engine_ops.h), on the
// SQLite files of a scratch drive.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/engine_ops.h"
#include "fuzz/fuzz_support.h"
#include "platform/files/sqlite_admin.h"
#include "platform/files/sqlite_store.h"

namespace vrx::fuzz {
namespace {

class SqliteBackend : public EngineBackend {
 public:
  explicit SqliteBackend(const std::filesystem::path& drive) : admin_(drive), store_(drive) {}

  // Joins the records end to end into one stream for a single load, then requires the load to
  // report exactly one record per entry; for example, three 40-byte records make a 120-byte stream
  // that must load as 3.
  void make_file(const FileDescription& d, const std::vector<std::string>& records) override {
    std::string all;
    for (const std::string& r : records) all += r;
    std::istringstream bytes(all);
    const Result<std::size_t> made = admin_.load(d, bytes);
    check(made.ok() && *made == records.size(), "initial load: " + made.status().message());
  }
  OpenResult open(const FileDescription& d, OpenMode mode) override {
    return store_.open(d, mode);
  }
  std::string dump(const FileDescription& d) override { return dump_by_key(admin_, d); }
  std::vector<std::string> problems(const FileDescription& d) override {
    return check_problems(admin_, d);
  }
  bool unlock_completes_later() const override { return false; }
  bool browse_reads_ahead() const override { return false; }

 private:
  SqliteFileAdmin admin_;
  SqliteFileStore store_;
};

// Set once by LLVMFuzzerInitialize and dereferenced by every input, so the set-up must run before
// the first input.
ScratchFolder* scratch = nullptr;

}  // namespace
}  // namespace vrx::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A function-local static, so the folder lasts for the whole process and is made only once.
  static vrx::fuzz::ScratchFolder folder;
  vrx::fuzz::scratch = &folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Emptied before each input, so no file left by an earlier input reaches this input's loads and
  // opens.
  vrx::fuzz::scratch->clear();
  // A fresh backend per input, whose admin and store both work on the same cleared drive.
  vrx::fuzz::SqliteBackend backend(vrx::fuzz::scratch->path());
  vrx::fuzz::engine_ops::Run(data, size, backend).go();
  return 0;
}
