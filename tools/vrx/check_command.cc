/*
 * Adds and runs the check subcommand: the logical name is resolved against the catalogue, the
 * backend's administrative operations check that one file, and each problem and note of the report
 * becomes its own diagnostic line.
 */
#include "tools/vrx/check_command.h"

#include <CLI/CLI.hpp>
#include <string>


namespace vrx::tool {

CLI::App* setup_check(CLI::App& app, CheckOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "check", "Verify a file: integrity, record lengths, keys and its description");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  return sub;
}

int run_check(const CheckOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  // find_named_file has already written the usage message listing the valid names, so only the
  // exit code is left to return.
  if (description == nullptr) return kExitUsage;
  const std::unique_ptr<FileAdmin> admin = context.admin();
  if (!admin) return kExitFailure;
  const Result<CheckReport> report = admin->check(*description);
  if (!report.ok()) return context.report(description->name, report.status());
  for (const std::string& problem : report->problems) {
    context.report(description->name, problem, kExitFailure);
  }
  for (const std::string& note : report->notes) {
    context.report(description->name, note, kExitOk);
  }
  // The exit code follows the report's own verdict, not whether any problem line was printed;
  // notes never change it.
  return report->sound() ? kExitOk : kExitFailure;
}

}  // namespace vrx::tool
