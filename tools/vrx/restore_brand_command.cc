/*
 * Puts one brand back from a backup folder into the live files: first its TABEMAR record, then
 * each of its PRODUTO records, each followed by that product's HISTVAL and HISTMOV records.
 * BrandRestore looks up each record's primary key in the live file. Present records count as kept
 * and records locked by another program are skipped. Missing records are queued per file and
 * written in groups by flush, through RecordWriter and FileAdmin::load. A dry run only counts, the
 * counts are printed even after a failure, and any skipped record makes the command fail.
 */
#include "tools/vrx/restore_brand_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/brand_selection.h"
#include "data/catalogue.h"
#include "data/record.h"
#include "data/record_layouts.h"
#include "platform/files/sqlite_store.h"
#include "platform/text/cp1252.h"

namespace vrx::tool {
namespace {

using dravel::FileId;
using dravel::Record;

// Records written in one commit of a file, at most: as the deletion's
// groups, few enough pages to stay in the page cache until the commit.
constexpr std::size_t kGroupRecords = 256;

// The four files a brand lives in, in the order of the counts printed.
enum Part : std::size_t { kTabemar, kProduto, kHistval, kHistmov, kParts };
// Indexed by Part, so kPartFiles[kHistval] is the HISTVAL file. The counts, the queues and the
// file handles all use the same index.
constexpr std::array<FileId, kParts> kPartFiles = {FileId::tabemar, FileId::produto,
                                                   FileId::histval, FileId::histmov};

// Per file: records written (in a dry run, those that would be), records the live file already
// had, and records skipped because another program held them.
struct Counts {
  std::size_t put_back = 0;
  std::size_t kept = 0;
  std::size_t skipped = 0;
};

// Writes records (concatenated) into a live file, all or none: a load.
class RecordWriter {
 public:
  explicit RecordWriter(FileAdmin& admin) : admin_(admin) {}
  // Empty when written, else why not.
  std::string write(const FileDescription& d, const std::string& records) const {
    // The string is wrapped as a stream because FileAdmin::load reads its records from one.
    std::istringstream in(records);
    const Result<std::size_t> loaded = admin_.load(d, in);
    return loaded.ok() ? std::string() : loaded.status().message();
  }

 private:
  FileAdmin& admin_;
};

// A record's primary key for a message, in UTF-8.
std::string key_text(const FileDescription& d, const std::string& record) {
  // Takes the first key's bytes straight out of the record at its offset, so the record must be at
  // least offset plus length bytes long.
  return vantrexo::cp1252_to_utf8(std::string_view(record).substr(d.keys[0].offset, d.keys[0].length));
}

class BrandRestore {
 public:
  BrandRestore(const CommandContext& context, FileStore& backup, FileStore& live,
               const RecordWriter& writer, bool dry_run)
      : context_(context), backup_store_(backup), live_store_(live), writer_(writer),
        dry_run_(dry_run) {}

  // Opens the backup's and the live files; false when one cannot be used
  // (reported).
  bool open(const std::filesystem::path& folder) {
    // Files are opened in Part order, and the first one that fails stops the loop. Handles already
    // opened stay in backup_ and live_.
    for (std::size_t p = 0; p < kParts; ++p) {
      const FileDescription& d = dravel::describe(kPartFiles[p]);
      OpenResult from = backup_store_.open(d, OpenMode::browse);
      if (!from.status.ok()) {
        const std::filesystem::path path = map_catalogue_path(d.catalogue_path, folder);
        // A missing file means the folder is not a backup at all; any other status is reported
        // against that one file.
        if (from.status.code() == "35") {
          context_.report(folder.string() + ": not a backup: no file " + path.string(),
                          kExitFailure);
        } else {
          context_.report(d.name, "the backup's file " + path.string() + " cannot be read (status " +
                                      std::string(from.status.code()) + ")",
                          kExitFailure);
        }
        return false;
      }
      backup_[p] = std::move(from.file);
      // The live file is opened only to look up keys; records are written through FileAdmin, not
      // through this handle.
      OpenResult to = live_store_.open(d, OpenMode::input);
      if (!to.status.ok()) {
        context_.report(d.name, "the live file cannot be opened (status " +
                                    std::string(to.status.code()) + ")",
                        kExitFailure);
        return false;
      }
      live_[p] = std::move(to.file);
    }
    return true;
  }

  // The brand's record in the backup; nothing when it is not there (reported).
  std::optional<std::string> brand_record(const std::string& code) {
    // A TABEMAR key area that holds only the code; a read by primary key fills in the rest of the
    // record.
    Record marca(dravel::layout::tabemar::record_length);
    marca.set_text(dravel::layout::tabemar::mar_codimar, code);
    const FileStatus s = backup_[kTabemar]->read(marca.area());
    if (s.ok()) return std::string(marca.area().begin(), marca.area().end());
    if (s.not_found()) {
      context_.report("brand \"" + vantrexo::cp1252_to_utf8(code) + "\" is not in the backup",
                      kExitFailure);
    } else {
      backup_failure(kTabemar, s);
    }
    return std::nullopt;
  }

  // Puts the brand back; false on a failure (reported).
  bool run(const std::string& code, const std::string& marca) {
    // The brand record is looked up and queued first, then flushed on its own, so TABEMAR has the
    // brand before any product is written.
    if (!consider(kTabemar, marca, false)) return false;
    if (!flush()) return false;

    Record produto(dravel::layout::produto::record_length);
    // Positions PRODUTO's brand key at the brand's first key. An invalid key means no product lies
    // at or after that point, so only the brand is written.
    dravel::set_brand_start_key(produto, code);
    IndexedFile& products = *backup_[kProduto];
    if (products.start(dravel::layout::produto::brand_key, produto.area()).invalid_key()) {
      return flush();
    }
    for (;;) {
      const FileStatus s = products.read_next(produto.area());
      if (s.at_end()) break;
      if (!s.ok()) return backup_failure(kProduto, s);
      // The brand key keeps a brand's products together, so the first product of another brand
      // ends the scan.
      if (!dravel::of_brand(produto, code)) break;
      const std::string product(produto.area().begin(), produto.area().end());
      const std::optional<Probe> found = probe(kProduto, product);
      if (!found) return false;
      // For a held product, its histories are counted as skipped without being looked up or
      // written.
      const bool skip_histories = *found == Probe::held;
      if (skip_histories) {
        context_.report("PRODUTO", "record " + key_text(dravel::describe(FileId::produto), product) +
                                       " is held by another program: skipped with its histories",
                        kExitFailure);
      }
      // The product is queued before its histories, and flush goes in Part order, so the product
      // is written first.
      if (!take(kProduto, product, *found)) return false;
      for (Part part : {kHistval, kHistmov}) {
        if (!histories(part, produto, skip_histories)) return false;
      }
    }
    return flush();
  }

  void print_counts() const {
    for (std::size_t p = 0; p < kParts; ++p) {
      context_.out << dravel::describe(kPartFiles[p]).name << ": " << counts_[p].put_back
                   << (dry_run_ ? " to put back, " : " put back, ") << counts_[p].kept
                   << " kept, " << counts_[p].skipped << " skipped\n";
    }
    if (dry_run_) context_.out << "dry run: nothing was written\n";
    context_.out << std::flush;
  }

  std::size_t skipped() const {
    std::size_t n = 0;
    for (const Counts& c : counts_) n += c.skipped;
    return n;
  }

 private:
  enum class Probe { present, missing, held };

  // Whether the live file has the record's primary key now.
  std::optional<Probe> probe(Part part, const std::string& record) {
    std::string area = record;
    const FileStatus s = live_[part]->read(area);
    if (s.ok()) return Probe::present;
    if (s.not_found()) return Probe::missing;
    if (s.locked()) return Probe::held;
    context_.report(dravel::describe(kPartFiles[part]).name,
                    "cannot read record " + key_text(dravel::describe(kPartFiles[part]), record) +
                        " of the live file (status " + std::string(s.code()) + ")",
                    kExitFailure);
    return std::nullopt;
  }

  // Counts the record, or queues it to be written; false on a failure.
  bool take(Part part, const std::string& record, Probe found) {
    // Only a missing record is written. In a dry run it counts as put back at once; otherwise
    // put_back grows only when write_group succeeds.
    switch (found) {
      case Probe::present:
        ++counts_[part].kept;
        return true;
      case Probe::held:
        ++counts_[part].skipped;
        return true;
      case Probe::missing:
        if (dry_run_) {
          ++counts_[part].put_back;
          return true;
        }
        pending_[part].push_back(record);
        // A full group of kGroupRecords is written at once. flush writes every queue, so queued
        // products go out before their histories.
        if (pending_[part].size() >= kGroupRecords) return flush();
        return true;
    }
    return true;
  }

  bool consider(Part part, const std::string& record, bool skip) {
    // A skipped record is counted without reading the live file.
    if (skip) {
      ++counts_[part].skipped;
      return true;
    }
    const std::optional<Probe> found = probe(part, record);
    if (!found) return false;
    if (*found == Probe::held) {
      const FileDescription& d = dravel::describe(kPartFiles[part]);
      context_.report(d.name,
                      "record " + key_text(d, record) + " is held by another program: skipped",
                      kExitFailure);
    }
    return take(part, record, *found);
  }

  // The product's histories in the backup, as the deletion finds them.
  bool histories(Part part, const Record& produto, bool skip) {
    const FileDescription& d = dravel::describe(kPartFiles[part]);
    Record history(d.record_length);
    dravel::set_history_start_key(history, produto);
    IndexedFile& file = *backup_[part];
    // History files are positioned on key 0 at the product's start key. Their records follow the
    // product's key, so the first record of another product ends the walk.
    if (file.start(0, history.area()).invalid_key()) return true;
    for (;;) {
      const FileStatus s = file.read_next(history.area());
      if (s.at_end()) return true;
      if (!s.ok()) return backup_failure(part, s);
      if (!dravel::same_product(history, produto)) return true;
      if (!consider(part, std::string(history.area().begin(), history.area().end()), skip)) {
        return false;
      }
    }
  }

  // Writes what is queued: products first, then histories, each file in one
  // commit. A product that cannot be written stops the restore before its
  // histories are written.
  bool flush() {
    for (std::size_t p = 0; p < kParts; ++p) {
      // Each queue is swapped out before writing, so it is empty again whatever write_group
      // returns.
      std::vector<std::string> group;
      group.swap(pending_[p]);
      if (group.empty()) continue;
      if (!write_group(static_cast<Part>(p), group)) return false;
    }
    return true;
  }

  bool write_group(Part part, const std::vector<std::string>& group) {
    const FileDescription& d = dravel::describe(kPartFiles[part]);
    std::string records;
    records.reserve(group.size() * d.record_length);
    for (const std::string& r : group) records += r;
    // put_back grows only after the whole load succeeds, so it never counts records that were left
    // unwritten.
    if (writer_.write(d, records).empty()) {
      counts_[part].put_back += group.size();
      return true;
    }
    // Something changed since the records were looked at (another program
    // wrote one of them), or one cannot be written: one at a time.
    for (const std::string& r : group) {
      const std::string why = writer_.write(d, r);
      if (why.empty()) {
        ++counts_[part].put_back;
        continue;
      }
      // A record that fails on its own is looked up again. If the live file has its key now, it
      // counts as kept; otherwise the failure stops the restore.
      const std::optional<Probe> now = probe(part, r);
      if (!now) return false;
      if (*now == Probe::present) {
        ++counts_[part].kept;
        continue;
      }
      context_.report(d.name, "cannot write record " + key_text(d, r) + ": " + why,
                      kExitFailure);
      return false;
    }
    return true;
  }

  bool backup_failure(Part part, FileStatus s) {
    context_.report(dravel::describe(kPartFiles[part]).name,
                    "cannot read the backup's file (status " + std::string(s.code()) + ")",
                    kExitFailure);
    return false;
  }

  const CommandContext& context_;
  FileStore& backup_store_;
  FileStore& live_store_;
  const RecordWriter& writer_;
  const bool dry_run_;
  // One handle per Part in the backup, opened for browsing, and one per Part in the live files,
  // opened for input.
  std::array<std::unique_ptr<IndexedFile>, kParts> backup_;
  std::array<std::unique_ptr<IndexedFile>, kParts> live_;
  std::array<Counts, kParts> counts_{};
  // Records queued per file and not yet written; flush empties these queues.
  std::array<std::vector<std::string>, kParts> pending_;
};

}  // namespace

CLI::App* setup_restore_brand(CLI::App& app, RestoreBrandOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "restore-brand",
      "Put one brand back from a backup: its TABEMAR record, its products and their histories, "
      "each record that the live files miss; records there now are kept as they are");
  sub->add_option("CODE", options.code, "The brand's code, three characters at most")
      ->required();
  sub->add_option("--from", options.from, "Folder of the backup (vrx backup DIR)")->required();
  sub->add_flag("--dry-run", options.dry_run, "Count what would be put back; write nothing");
  return sub;
}

int run_restore_brand(const RestoreBrandOptions& options, const CommandContext& context) {
  // The code is converted to Windows-1252, must be one to three characters and not all spaces, and
  // is then padded with spaces to three: "AB" becomes "AB ".
  const std::optional<std::string> converted = vantrexo::utf8_to_cp1252(options.code);
  if (!converted || converted->size() > 3 ||
      converted->find_first_not_of(' ') == std::string::npos) {
    return context.report("\"" + options.code +
                              "\" is not a brand code: one to three characters of Windows-1252",
                          kExitUsage);
  }
  const std::string code = *converted + std::string(3 - converted->size(), ' ');

  const std::filesystem::path folder = options.from;
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the path cannot be inspected.
  if (!std::filesystem::is_directory(folder, ec)) {
    return context.report(folder.string() + ": no such folder", kExitFailure);
  }
  // The backup is read as SQLite files under the folder, whatever store context.store gives for
  // the live files.
  SqliteFileStore backup(folder);
  const std::unique_ptr<FileStore> live = context.store();
  if (!live) return kExitFailure;
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  RecordWriter writer(*admin);
  BrandRestore restore(context, backup, *live, writer, options.dry_run);
  if (!restore.open(folder)) return kExitFailure;
  const std::optional<std::string> marca = restore.brand_record(code);
  if (!marca) return kExitFailure;
  const bool done = restore.run(code, *marca);
  // Counts are printed even when the run failed, so the output shows what was written before the
  // stop.
  restore.print_counts();
  if (!done) return kExitFailure;
  // A run with no failure still fails when records were skipped. Running it again puts back only
  // what is still missing, because present records are kept.
  if (restore.skipped() != 0) {
    return context.report("the restore is incomplete: " + std::to_string(restore.skipped()) +
                              " record(s) were skipped; run it again once they are free",
                          kExitFailure);
  }
  return kExitOk;
}

}  // namespace vrx::tool
