/*
 * Adds and runs the create subcommand, which takes either one logical file name or --all. The name
 * is checked against the catalogue before the store is opened. With --all, every catalogue entry
 * is created in turn, and a failure on one entry does not stop the rest.
 */
#include "tools/vrx/create_command.h"

#include <CLI/CLI.hpp>

#include "data/catalogue.h"

namespace vrx::tool {

CLI::App* setup_create(CLI::App& app, CreateOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "create", "Create empty files at their catalogue paths (on a database: its tables)");
  // NAME stays optional here because --all can replace it; run_create enforces that exactly one of
  // the two is given.
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")");
  sub->add_flag("--all", options.all, "Create all six files");
  return sub;
}

int run_create(const CreateOptions& options, const CommandContext& context) {
  // True when both are given or neither is: with all false and an empty name, the comparison is
  // false == false.
  if (options.all == !options.name.empty()) {
    return context.report("create: give either a file NAME or --all", kExitUsage);
  }
  const FileDescription* description = nullptr;
  if (!options.all) {
    description = find_named_file(context, options.name);
    if (description == nullptr) return kExitUsage;
  }
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  if (!options.all) {
    const Status created = admin->create(*description);
    return created.ok() ? kExitOk : context.report(description->name, created);
  }
  int result = kExitOk;
  for (const FileDescription& each : dravel::catalogue()) {
    if (const Status created = admin->create(each); !created.ok()) {
      // The result keeps the exit code of the last failure reported, so any failure fails the run
      // while later files are still attempted.
      result = context.report(each.name, created);
    }
  }
  return result;
}

}  // namespace vrx::tool
