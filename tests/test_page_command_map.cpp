// The page's command map (frontend/bridge/commands.ts) names exactly the core's commands, and its
// list of the shell's operations (frontend/bridge/native.ts) names only operations of the shell's
// table, so a page call typed by either always reaches a handler.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "commands/dispatcher.h"
#include "platform/shell_operations.h"
#include "test_support.h"

namespace {

// Entries of the `CoreCommands` interface, one per line: "  name: { args: ...".
std::set<std::string> page_command_names(const std::string& source) {
  auto begin = source.find("export interface CoreCommands {");
  // The first brace alone at the start of a line closes the interface, since nested braces are
  // indented. If the opening was not found, this search starts at npos and also yields npos.
  auto end = source.find("\n}\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  std::string block = source.substr(begin, end - begin);
  std::set<std::string> names;
  // Exactly two spaces must follow the newline, so keys nested at four spaces don't match. A name
  // with a digit or capital would be missed.
  static const std::regex entry(R"(\n  ([a-z_]+): \{)");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), last; it != last; ++it) names.insert((*it)[1]);
  return names;
}

TEST(PageCommandMap, NamesExactlyTheCommandsOfTheDispatcher) {
  std::string source = testing_support::read_file(std::string(SORVANEL_SOURCE_DIR) + "/frontend/bridge/commands.ts");
  ASSERT_FALSE(source.empty());
  std::set<std::string> page = page_command_names(source);

  commands::Registry registry;
  std::set<std::string> core;
  for (const auto& e : registry.entries()) core.insert(e.name);

  // Checking both directions names each command that is missing on either side.
  for (const auto& name : core) EXPECT_TRUE(page.count(name)) << "the page's command map lacks " << name;
  for (const auto& name : page) EXPECT_TRUE(core.count(name)) << "the core has no command " << name;
  // Two empty sets would pass both loops; the fixed count rules that out, and must change whenever
  // a command is added or removed.
  EXPECT_EQ(page.size(), 55u);
}

// The operations of the page's `SHELL_OPS` list, one per line: "  name: 'plugin:<operation>',".
std::set<std::string> page_shell_operations(const std::string& source) {
  auto begin = source.find("export const SHELL_OPS = {");
  auto end = source.find("\n}", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  std::string block = source.substr(begin, end - begin);
  std::set<std::string> names;
  // Captures what follows "plugin:", so 'plugin:a|b' gives "a|b". The closing quote and comma must
  // both be there for an entry to count.
  static const std::regex entry(R"(\n  [A-Za-z]+: 'plugin:([a-z_]+\|[a-z_]+)',)");
  for (std::sregex_iterator it(block.begin(), block.end(), entry), last; it != last; ++it) names.insert((*it)[1]);
  return names;
}

TEST(PageCommandMap, ThePagesShellOperationsAreAllInTheShellsTable) {
  std::string source = testing_support::read_file(std::string(SORVANEL_SOURCE_DIR) + "/frontend/bridge/native.ts");
  std::set<std::string> page = page_shell_operations(source);
  // With an empty set the last loop would check nothing and pass, so too few entries end the test
  // here.
  ASSERT_GE(page.size(), 10u) << "the page's list was not found";
  auto names = platform::shell_operation_names();
  std::set<std::string> shell(names.begin(), names.end());
  EXPECT_EQ(shell.size(), names.size()) << "an operation is listed twice";
  // One direction only: the shell may offer operations that the page doesn't list.
  for (const auto& name : page) EXPECT_TRUE(shell.count(name)) << "the shell has no operation " << name;
}

TEST(PageCommandMap, ReadsEntriesOfTheMapOnly) {
  std::string source =
      "export interface Other {\n  nope: { args: void };\n}\n"
      "export interface CoreCommands {\n  greet: { args: { name: string }; result: string };\n"
      "  save_transcription: {\n    args: {\n      originalText: string;\n    };\n  };\n}\n"
      "export type X = 1;\n";
  // "nope" lies before the block, while "args" and "originalText" are either mid-line or indented
  // deeper than two spaces.
  EXPECT_EQ(page_command_names(source), (std::set<std::string>{"greet", "save_transcription"}));
}

}  // namespace
