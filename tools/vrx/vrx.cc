/*
 * Builds the vrx command line with CLI11 and runs the one subcommand it names. Two global options
 * choose where the files are: a drive folder or a PostgreSQL database, never both. Each
 * subcommand's setup function registers its options into a struct owned here, and parsing fills
 * those structs. After a successful parse, the chain at the end passes the parsed subcommand's
 * struct and a shared CommandContext of streams and global values to its run function. Help and
 * version requests exit through CLI11; any other parse error prints a "vrx: " message and returns
 * kExitUsage.
 */
#include "tools/vrx/vrx.h"

#include <CLI/CLI.hpp>
#include <istream>
#include <ostream>

#include "tools/vrx/backup_command.h"
#include "tools/vrx/check_command.h"
#include "tools/vrx/command_support.h"
#include "tools/vrx/create_command.h"
#include "tools/vrx/demo_command.h"
#include "tools/vrx/dump_command.h"
#include "tools/vrx/info_command.h"
#include "tools/vrx/load_command.h"
#include "tools/vrx/lock_command.h"
#include "tools/vrx/rebuild_command.h"
#include "tools/vrx/restore_brand_command.h"

namespace vrx::tool {

int run_vrx(int argc, const char* const* argv, std::istream& in, std::ostream& out,
            std::ostream& err, bool err_is_terminal) {
  // drive_option and database_option start empty and are filled only if the options below are
  // given on the command line.
  CommandContext context{in, out, err, err_is_terminal, {}, {}};

  CLI::App app("vrx: creates, loads, dumps, checks, rebuilds, locks, backs up and restores the indexed data files",
               "vrx");
  // Exactly one subcommand must be given. fallthrough lets the global options also follow the
  // subcommand name.
  app.require_subcommand(1);
  app.fallthrough();
  CLI::Option* drive = app.add_option(
      "--drive", context.drive_option,
      "Folder that stands for the drive's root: the files are SQLite files under it (default: "
      "$VANTREXO_DRIVE, else /, unless $VANTREXO_DATABASE is set)");
  // excludes(drive) turns giving both options into a ParseError, so the run functions see at most
  // one of the two.
  app.add_option("--database", context.database_option,
                 "PostgreSQL connection string (postgresql://USER@HOST/DB or \"host=... "
                 "dbname=...\"; the password in ~/.pgpass): the files are the database's tables "
                 "(default: $VANTREXO_DATABASE)")
      ->excludes(drive);
  app.set_version_flag("--version", "vrx " VANTREXO_VERSION, "Print the version and exit");

  CreateOptions create;
  LoadOptions load;
  DumpOptions dump;
  CheckOptions check;
  LockOptions lock;
  RebuildOptions rebuild;
  DemoOptions demo;
  InfoOptions info;
  BackupOptions backup;
  RestoreBrandOptions restore_brand;
  CLI::App* create_app = setup_create(app, create);
  CLI::App* load_app = setup_load(app, load);
  CLI::App* dump_app = setup_dump(app, dump);
  CLI::App* check_app = setup_check(app, check);
  CLI::App* lock_app = setup_lock(app, lock);
  CLI::App* rebuild_app = setup_rebuild(app, rebuild);
  CLI::App* demo_app = setup_demo(app, demo);
  CLI::App* info_app = setup_info(app, info);
  CLI::App* backup_app = setup_backup(app, backup);
  CLI::App* restore_brand_app = setup_restore_brand(app, restore_brand);

  // Help and version arrive as ParseError subtypes thrown during parse. app.exit prints their text
  // and returns their exit code, so they must be caught before the general ParseError.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    err << "vrx: " << e.what() << "\nRun with --help for more information.\n" << std::flush;
    return kExitUsage;
  }

  // Because require_subcommand(1) has already succeeded, exactly one of these tests is true. The
  // last return is there only for completeness.
  if (create_app->parsed()) return run_create(create, context);
  if (load_app->parsed()) return run_load(load, context);
  if (dump_app->parsed()) return run_dump(dump, context);
  if (check_app->parsed()) return run_check(check, context);
  if (lock_app->parsed()) return run_lock(lock, context);
  if (rebuild_app->parsed()) return run_rebuild(rebuild, context);
  if (demo_app->parsed()) return run_demo(demo, context);
  if (info_app->parsed()) return run_info(info, context);
  if (backup_app->parsed()) return run_backup(backup, context);
  if (restore_brand_app->parsed()) return run_restore_brand(restore_brand, context);
  return kExitUsage;
}

}  // namespace vrx::tool
