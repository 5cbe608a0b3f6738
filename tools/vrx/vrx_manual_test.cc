// The manual page vrx(1) against vrx --help: every command the help lists has
// a section of its own in the page (and every section is a command), and each
// command's options and arguments are in its section. An option added to
// vrx and not to the page fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vrx/vrx_testing.h"

namespace vrx::tool {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using testing::TempDrive;

// What a help text lists under a heading ("Options:", "Subcommands:",
// "Positionals:"): the first word of each entry, split at commas.
std::vector<std::string> listed(const std::string& help, const std::string& heading) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != ' ') {
      inside = line == heading;
      continue;
    }
    static const std::regex entry(R"(^  (\S+))");
    std::smatch m;
    if (!inside || !std::regex_search(line, m, entry)) continue;
    std::istringstream words(m[1].str());
    for (std::string name; std::getline(words, name, ',');) names.push_back(name);
  }
  return names;
}

std::string help_of(const std::vector<std::string>& args) {
  const testing::VrxRun r = TempDrive::run(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The page's OPTIONS section, and the sections of COMMANDS by the command
// their heading starts with (the heading included), as text: font changes
// dropped, \- read as -.
struct Page {
  std::string options;
  std::map<std::string, std::string> commands;
};

Page read_page() {
  std::ifstream in(VANTREXO_SOURCE_DIR "/docs/man/vrx.1.in");
  EXPECT_TRUE(in) << "docs/man/vrx.1.in";
  static const std::regex font(R"(\\f(\[[A-Z]*\]|\(..|.))");
  static const std::regex hyphen(R"(\\-)");
  static const std::regex section(R"re(^\.SH "?([^"]*)"?$)re");
  static const std::regex subsection(R"re(^\.SS "?([^ "]+)[^"]*"?$)re");
  Page page;
  std::string in_section;
  std::string* text = nullptr;
  for (std::string line; std::getline(in, line);) {
    line = std::regex_replace(std::regex_replace(line, font, ""), hyphen, "-");
    std::smatch m;
    if (std::regex_match(line, m, section)) {
      in_section = m[1];
      text = in_section == "OPTIONS" ? &page.options : nullptr;
    } else if (in_section == "COMMANDS" && std::regex_match(line, m, subsection)) {
      text = &page.commands[m[1]];
    }
    if (text != nullptr) *text += line + "\n";
  }
  return page;
}

// `word` in `text`, not as a part of a longer name (--key is not in --key-order).
bool mentions(const std::string& text, const std::string& word) {
  static const std::regex special(R"([-.\[\]])");
  const std::regex alone("(^|[^A-Za-z0-9_-])" + std::regex_replace(word, special, R"(\$&)") +
                         "($|[^A-Za-z0-9_-])");
  return std::regex_search(text, alone);
}

TEST(VrxManual, EveryCommandOptionAndArgumentOfTheHelpIsInThePage) {
  const Page page = read_page();
  const std::string top_help = help_of({"vrx", "--help"});
  const std::vector<std::string> top_options = listed(top_help, "Options:");
  ASSERT_THAT(top_options, Contains("--drive"));
  const std::vector<std::string> commands = listed(top_help, "Subcommands:");
  ASSERT_THAT(commands, Contains("rebuild"));

  std::vector<std::string> missing;
  for (const std::string& option : top_options) {
    if (!mentions(page.options, option)) missing.push_back("OPTIONS: " + option);
  }
  for (const std::string& command : commands) {
    const auto section = page.commands.find(command);
    if (section == page.commands.end()) {
      missing.push_back("COMMANDS: a section for " + command);
      continue;
    }
    const std::string help = help_of({"vrx", command, "--help"});
    for (const std::string& option : listed(help, "Options:")) {
      // What every level has (the help) is told once, under OPTIONS.
      const bool everywhere =
          std::find(top_options.begin(), top_options.end(), option) != top_options.end();
      if (!mentions(section->second, option) && !(everywhere && mentions(page.options, option))) {
        missing.push_back(command + ": " + option);
      }
    }
    for (const std::string& argument : listed(help, "Positionals:")) {
      if (!mentions(section->second, argument)) missing.push_back(command + ": " + argument);
    }
  }
  EXPECT_THAT(missing, IsEmpty()) << "vrx --help lists these; docs/man/vrx.1.in does not";

  std::vector<std::string> unknown;
  for (const auto& [command, text] : page.commands) {
    if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
      unknown.push_back(command);
    }
  }
  EXPECT_THAT(unknown, IsEmpty()) << "sections of docs/man/vrx.1.in for commands vrx does not have";
}

}  // namespace
}  // namespace vrx::tool
