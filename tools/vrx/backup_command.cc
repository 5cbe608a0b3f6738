/*
 * Registers the backup subcommand and runs it. It checks its target before it writes anything: DIR
 * must not be the live drive, and it must hold none of the data files unless --force is given. It
 * then copies the files one after another in kBackupOrder. A database location is read through a
 * FileAdmin, and a drive's files are copied with snapshot_file. Each file's count and time go to
 * standard output as soon as it is done. The first failure stops the run, so files copied before
 * it stay in DIR.
 */
#include "tools/vrx/backup_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "data/catalogue.h"
#include "platform/files/sqlite_snapshot.h"
#include "platform/files/sqlite_store.h"

namespace vrx::tool {
namespace {

// The order of the copies. Each file is copied at a moment of its own, so
// PRODUTO comes before HISTMOV and HISTVAL: a product missing from the copy
// was deleted, histories first, before PRODUTO's copy was taken, and so
// before theirs.
constexpr std::array<dravel::FileId, dravel::kFileCount> kBackupOrder = {
    dravel::FileId::paramet, dravel::FileId::usuario, dravel::FileId::tabemar,
    dravel::FileId::produto, dravel::FileId::histmov, dravel::FileId::histval};

// Formats a duration to two decimals: 1.234 s of elapsed time gives "1.23 s". Even a duration of
// many hours fits easily in the 32 bytes.
std::string seconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                std::chrono::duration<double>(elapsed).count());
  return text;
}

}  // namespace

// Binds the positional DIR and the --force flag to `options`, which must outlive the parse, and
// hands back the subcommand.
CLI::App* setup_backup(CLI::App& app, BackupOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "backup",
      "Copy the six files under DIR, laid out as a drive, while other programs go on working; "
      "each file as it stood at one moment");
  sub->add_option("DIR", options.folder, "Folder that stands for the backup's drive")
      ->required();
  sub->add_flag("--force", options.force, "Replace the files of an earlier backup in DIR");
  return sub;
}

// The checks come in a fixed order, all before any file is touched: target is not the live drive,
// then no earlier files, then an admin, then the folder is made.
int run_backup(const BackupOptions& options, const CommandContext& context) {
  const std::filesystem::path folder = options.folder;
  const StoreLocation location = context.location();
  std::error_code ec;

  // Never over the files being copied, whatever --force says.
  const std::filesystem::path backup_folder =
      map_catalogue_path(dravel::describe(dravel::FileId::produto).catalogue_path, folder)
          .parent_path();
  // A database has no drive folder to compare with. On a drive, equivalent returns false with `ec`
  // set when either folder does not exist yet, so a new DIR passes.
  if (!location.is_database()) {
    const std::filesystem::path live_folder =
        map_catalogue_path(dravel::describe(dravel::FileId::produto).catalogue_path,
                           location.drive())
            .parent_path();
    if (std::filesystem::equivalent(live_folder, backup_folder, ec)) {
      return context.report(folder.string() + ": this is the drive being copied", kExitFailure);
    }
  }
  if (!options.force) {
    for (dravel::FileId id : kBackupOrder) {
      const FileDescription& d = dravel::describe(id);
      const std::filesystem::path target = map_catalogue_path(d.catalogue_path, folder);
      // symlink_status counts even a dangling link at a target's path as a file already there.
      if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        return context.report(folder.string() + ": holds data files already (" +
                                  target.string() + "); --force replaces them",
                              kExitFailure);
      }
    }
  }
  // The tables of a database are read through the administrative
  // operations; the SQLite files are copied page by page.
  std::unique_ptr<FileAdmin> admin;
  if (location.is_database()) {
    admin = context.admin();
    if (!admin) return kExitFailure;
  }
  // The same `ec` is reused. create_directories clears it on success, so only this call's failure
  // is reported.
  std::filesystem::create_directories(backup_folder, ec);
  if (ec) {
    return context.report(backup_folder.string() + ": cannot create: " + ec.message(),
                          kExitFailure);
  }

  for (dravel::FileId id : kBackupOrder) {
    const FileDescription& d = dravel::describe(id);
    const std::filesystem::path target = map_catalogue_path(d.catalogue_path, folder);
    SnapshotOptions snapshot;
    // Progress goes only to a terminal. "\r\x1b[K" returns to the line's start and erases it, so
    // each percentage replaces the last; done = 0.5 shows "50%". The admin copy takes no progress
    // callback, so it shows one "copying..." line instead.
    if (context.err_is_terminal) {
      snapshot.progress = [&](double done) {
        context.err << "\r\x1b[K" << d.name << ": " << static_cast<int>(done * 100) << "%"
                    << std::flush;
      };
      if (admin) context.err << d.name << ": copying..." << std::flush;
    }
    const auto began = std::chrono::steady_clock::now();
    const Result<std::uint64_t> copied =
        admin ? snapshot_through_admin(*admin, d, target)
              : snapshot_file(map_catalogue_path(d.catalogue_path, location.drive()), d, target,
                              snapshot);
    // Erases the progress line before the result or the error is written.
    if (context.err_is_terminal) context.err << "\r\x1b[K" << std::flush;
    // Stops at the first file that fails. The files after it in kBackupOrder are not copied.
    if (!copied.ok()) return context.report(d.name, copied.status().message(), kExitFailure);
    context.out << d.name << ": " << *copied << " records copied in "
                << seconds(std::chrono::steady_clock::now() - began) << "\n"
                << std::flush;
  }
  return kExitOk;
}

}  // namespace vrx::tool
