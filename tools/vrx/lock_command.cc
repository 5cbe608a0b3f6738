/*
 * Registers and runs the lock subcommand, which acts as another program holding a record. It opens
 * the file for input-output and reads the record by its primary key, which locks it. It then
 * prints "locked" and waits for standard input to end before closing. Read failures become
 * messages for a missing record, a record locked by another program, or any other status.
 */
#include "tools/vrx/lock_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/text/cp1252.h"

namespace vrx::tool {
namespace {

std::string status_text(FileStatus status) {
  std::string text = "status ";
  text += status.code();
  return text;
}

// Adds a reason for the open statuses it knows. Any other status gets only the general message,
// and the status code always follows in brackets.
std::string open_failure(FileStatus status) {
  const std::string_view code = status.code();
  std::string why = "cannot open for input-output";
  if (code == "35") why += ": the file does not exist";
  if (code == "37") why += ": not a file, or no permission to write it";
  if (code == "30") why += ": the file is damaged, or the server cannot be reached";
  if (code == "39") why += ": the file does not match the catalogue";
  return why + " (" + status_text(status) + ")";
}

}  // namespace

CLI::App* setup_lock(CLI::App& app, LockOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "lock",
      "Lock one record as another program would, print \"locked\", and hold the lock until "
      "standard input ends");
  sub->add_option("NAME", options.name, "Logical name of the file (" + valid_file_names() + ")")
      ->required();
  sub->add_option("KEY", options.key, "Primary key of the record, filled out with spaces")
      ->required();
  return sub;
}

int run_lock(const LockOptions& options, const CommandContext& context) {
  const FileDescription* description = find_named_file(context, options.name);
  if (description == nullptr) return kExitUsage;
  const KeyDescription& primary = description->keys.at(0);

  // The key is compared as Windows-1252 bytes, so text with no such encoding is a usage error.
  const std::optional<std::string> key = vantrexo::utf8_to_cp1252(options.key);
  if (!key) {
    return context.report(
        description->name,
        "key \"" + options.key + "\" is not UTF-8 text that Windows-1252 can hold", kExitUsage);
  }
  if (key->size() > primary.length) {
    return context.report(description->name,
                          "key \"" + options.key + "\" is longer than the key's " +
                              std::to_string(primary.length) + " characters",
                          kExitUsage);
  }

  const std::unique_ptr<FileStore> store = context.store();
  if (!store) return kExitFailure;
  OpenResult opened = store->open(*description, OpenMode::input_output);
  if (!opened.status.ok()) {
    return context.report(description->name, open_failure(opened.status), kExitFailure);
  }

  // Builds the key area: the record is zero-filled, the primary key's field is set to spaces, and
  // the key is copied over its start. A key "12" in a six-character field becomes "12" followed by
  // four spaces.
  std::vector<char> area(description->record_length, '\0');
  std::fill_n(area.begin() + static_cast<std::ptrdiff_t>(primary.offset), primary.length, ' ');
  std::copy(key->begin(), key->end(), area.begin() + static_cast<std::ptrdiff_t>(primary.offset));

  const FileStatus read = opened.file->read(area);
  // The file is closed before any report, so no failed read leaves it open.
  if (!read.ok()) {
    opened.file->close();
    const std::string quoted = "\"" + options.key + "\"";
    if (read.not_found()) {
      return context.report(description->name,
                            "no record with key " + quoted + " (" + status_text(read) + ")",
                            kExitFailure);
    }
    if (read.locked()) {
      return context.report(
          description->name,
          "record " + quoted + " is locked by another program (" + status_text(read) + ")",
          kExitFailure);
    }
    return context.report(description->name,
                          "cannot read record " + quoted + " (" + status_text(read) + ")",
                          kExitFailure);
  }

  context.out << "locked\n" << std::flush;
  // Hold the lock until the other end closes our input.
  context.in.ignore(std::numeric_limits<std::streamsize>::max());
  opened.file->close();
  return kExitOk;
}

}  // namespace vrx::tool
