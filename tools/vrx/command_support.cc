/*
 * Implements the context shared by vrx's subcommands. It chooses the store from the options, or
 * else from the environment. It opens that store's administrative or data interface and turns
 * failures into diagnostics. Its report overloads write "vrx: ..." lines and hand back the exit
 * code, so callers can return them directly. Catalogue lookups go through the same reporting.
 */
#include "tools/vrx/command_support.h"

#include <ostream>

#include "data/catalogue.h"

namespace vrx::tool {

StoreLocation CommandContext::location() const {
  // --database wins over --drive; the environment is consulted only when both are empty.
  if (!database_option.empty()) return StoreLocation::database(database_option);
  if (!drive_option.empty()) return StoreLocation::files_under(drive_option);
  return StoreLocation::from_environment();
}

std::unique_ptr<FileAdmin> CommandContext::admin() const {
  Result<std::unique_ptr<FileAdmin>> admin = make_file_admin(location());
  if (!admin.ok()) {
    // No file is concerned yet, so the nameless form is used; callers see only the null pointer
    // and return kExitFailure themselves.
    report(admin.status().message(), kExitFailure);
    return nullptr;
  }
  return std::move(admin).value();
}

std::unique_ptr<FileStore> CommandContext::store() const {
  Result<std::unique_ptr<FileStore>> store = make_file_store(location());
  if (!store.ok()) {
    report(store.status().message(), kExitFailure);
    return nullptr;
  }
  return std::move(store).value();
}

int CommandContext::report(std::string_view name, std::string_view message, int exit_code) const {
  // A message of several lines (SQLite's integrity check gives some) becomes
  // several diagnostics, each in the usual form.
  bool written = false;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    const std::string_view line = message.substr(0, end);
    if (!line.empty()) {
      err << "vrx: " << name << ": " << line << '\n';
      written = true;
    }
    // Without a further newline the rest of the message is used up; otherwise scanning resumes
    // just past it, so "a\n\nb" prints two lines and the empty middle one is skipped.
    message = end == std::string_view::npos ? std::string_view{} : message.substr(end + 1);
  }
  // An empty message, or one made only of newlines, still produces one line, so a reported failure
  // is never silent.
  if (!written) err << "vrx: " << name << ": failed\n";
  err << std::flush;
  return exit_code;
}

int CommandContext::report(std::string_view message, int exit_code) const {
  err << "vrx: " << message << '\n' << std::flush;
  return exit_code;
}

int CommandContext::report(std::string_view name, const Status& failure) const {
  // Only not_supported maps to the usage exit code 2; every other status code gives 1.
  return report(name, failure.message(),
                failure.code() == Status::Code::not_supported ? kExitUsage : kExitFailure);
}

std::string valid_file_names() {
  std::string names;
  for (const FileDescription& d : dravel::catalogue()) {
    if (!names.empty()) names += ", ";
    names += d.name;
  }
  return names;
}

const FileDescription* find_named_file(const CommandContext& context, std::string_view name) {
  const FileDescription* description = dravel::find_file(name);
  if (description == nullptr) {
    // The unknown name itself takes the NAME position of the diagnostic.
    context.report(name, "unknown file name; valid names: " + valid_file_names(), kExitUsage);
  }
  return description;
}

}  // namespace vrx::tool
