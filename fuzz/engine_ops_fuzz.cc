// The engine's operations against the model (fuzz/engine_ops.h), on the
// SQLite files of a scratch drive.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/engine_ops.h"
#include "fuzz/fuzz_support.h"
#include "platform/files/sqlite_store.h"

namespace vrx::fuzz {
namespace {

class SqliteBackend : public EngineBackend {
 public:
  explicit SqliteBackend(const std::filesystem::path& drive) : drive_(drive), store_(drive) {}

  void make_file(const FileDescription& d, const std::vector<std::string>& records) override {
    const std::filesystem::path path = map_catalogue_path(d.catalogue_path, drive_);
    std::string all;
    for (const std::string& r : records) all += r;
    std::istringstream bytes(all);
    std::size_t loaded = 0;
    AdminResult made = load_records(path, d, bytes, loaded);
    check(made.ok && loaded == records.size(), "initial load: " + made.message);
    if (records.empty() && !std::filesystem::exists(path)) {
      check(create_file(path, d).ok, "create an empty file");
    }
  }
  OpenResult open(const FileDescription& d, OpenMode mode) override {
    return store_.open(d, mode);
  }
  std::string dump(const FileDescription& d) override {
    std::ostringstream dumped;
    AdminResult r = dump_records(map_catalogue_path(d.catalogue_path, drive_), d, 0, dumped);
    check(r.ok, "dump: " + r.message);
    return dumped.str();
  }
  std::vector<std::string> problems(const FileDescription& d) override {
    std::vector<std::string> found;
    AdminResult r = check_file(map_catalogue_path(d.catalogue_path, drive_), d, found);
    if (!r.ok && found.empty()) found.push_back(r.message);
    return found;
  }
  bool unlock_completes_later() const override { return false; }
  bool browse_reads_ahead() const override { return false; }

 private:
  std::filesystem::path drive_;
  SqliteFileStore store_;
};

ScratchFolder* scratch = nullptr;

}  // namespace
}  // namespace vrx::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static vrx::fuzz::ScratchFolder folder;
  vrx::fuzz::scratch = &folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vrx::fuzz::scratch->clear();
  vrx::fuzz::SqliteBackend backend(vrx::fuzz::scratch->path());
  vrx::fuzz::engine_ops::Run(data, size, backend).go();
  return 0;
}
