// The manual pages say what --help says, for both programs, so that one is
// never updated without the other: the options --help prints, and against
// the options tables it is printed from, every option listed once, under
// its group's heading, in the table's order, with the value the table
// names; every exit code in the words of --help. And mandoc's lint has
// nothing to say about either page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/modrender/options.h"
#include "host/common/options.h"
#include "record/process.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(Manual, SaysWhatHelpSays) {
  for (const std::string program : {"poemshow", "modrender"}) {
    SCOPED_TRACE(program);
    test::ProgramRun run;
    run.args = {(fs::path(POEM_BINARY_DIR) / program).string(), "--help"};
    const test::ProgramResult help = test::RunProgram(run);
    ASSERT_EQ(help.exit_code, 0);
    std::ifstream in(fs::path(POEM_SOURCE_DIR) / "docs" / "man" / (program + ".1"));
    ASSERT_TRUE(in) << "no manual page";
    std::string page(std::istreambuf_iterator<char>(in), {});
    // Options: "  --name" at the start of a line of --help; ".B \-\-name"
    // or ".BI \-\-name" on the page.
    const std::set<std::string> help_options =
        Matches(help.out, std::regex(R"((?:^|\n)  (?:-[a-zA-Z], )?(--[a-z][a-z-]*))"));
    std::string unescaped = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    const std::set<std::string> page_options = Matches(
        unescaped, std::regex(R"(\n\.BI? (?:-[a-zA-Z](?: \S+)? "?[^\n]*"?)?(--[a-z][a-z-]*))"));
    EXPECT_EQ(page_options, help_options);
    // Exit codes: "  NNN " at the start of a line of --help (and the codes
    // a line lists after "; "), ".B NNN[, NNN]" on the page.
    std::set<std::string> help_codes = Matches(help.out, std::regex(R"(\n  (\d{1,3})  )"));
    for (const std::string& code : Matches(help.out, std::regex(R"((\d{3}) by SIG)"))) {
      help_codes.insert(code);
    }
    std::set<std::string> page_codes;
    for (const std::string& list : Matches(unescaped, std::regex(R"(\n\.B ([\d, ]+)\n)"))) {
      for (const std::string& code : Matches(list, std::regex(R"((\d+))"))) page_codes.insert(code);
    }
    for (const std::string& code : help_codes) {
      EXPECT_TRUE(page_codes.count(code)) << "exit code " << code << " is not on the page";
    }
  }
}

fs::path PagePath(const std::string& program) {
  return fs::path(POEM_SOURCE_DIR) / "docs" / "man" / (program + ".1");
}

// Text of roff as a reader sees it: font changes dropped, escaped minus
// signs and quotes as themselves, blanks collapsed.
std::string Plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
  text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  const size_t start = text.find_first_not_of(' ');
  const size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// A macro line's text: ".B" joins its arguments with blanks, the
// alternating macros (".BI", ".BR", ...) without.
std::string MacroText(const std::string& line) {
  std::vector<std::string> arguments;
  std::string argument;
  bool quoted = false;
  bool any = false;
  const size_t space = line.find(' ');
  for (size_t i = space == std::string::npos ? line.size() : space + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(argument);
      argument.clear();
      any = false;
    } else {
      argument += c;
      any = true;
    }
  }
  if (any) arguments.push_back(argument);
  const std::string macro = line.substr(0, space);
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0 && (macro == ".B" || macro == ".I")) text += ' ';
    text += arguments[i];
  }
  return Plain(text);
}

struct Page {
  std::vector<std::string> options;  // "Heading: -o FILE, --output FILE", in the page's order
  std::vector<std::string> names;    // every option name listed, as often as listed
  std::vector<std::string> codes;    // "73 the output cannot ...", in the page's order
};

// The first letter small and a closing full stop dropped, as --help words
// an entry.
std::string AsHelpWords(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

Page ReadPage(const std::string& program) {
  Page page;
  std::istringstream in(test::ReadText(PagePath(program)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string section, heading;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
      heading.clear();
    } else if (line.starts_with(".SS ")) {
      heading = line.substr(4);
    } else if (line == ".TP" && i + 1 < lines.size()) {
      const std::string tag = MacroText(lines[++i]);
      // The entry's text: the lines up to the next request.
      std::string text;
      while (i + 1 < lines.size() && !lines[i + 1].starts_with(".")) text += lines[++i] + " ";
      if (section == "OPTIONS") {
        page.options.push_back(heading + ": " + tag);
        const std::regex name(R"((?:^|, )(-[-a-zA-Z]+))");
        for (auto it = std::sregex_iterator(tag.begin(), tag.end(), name);
             it != std::sregex_iterator(); ++it) {
          page.names.push_back((*it)[1].str());
        }
      } else if (section == "EXIT STATUS") {
        page.codes.push_back(tag + " " + AsHelpWords(Plain(text)));
      }
    }
  }
  return page;
}

// The table's rows as the page lists them ("-o FILE, --output FILE").
std::vector<std::string> TableOptions(const host::OptionTable& table) {
  std::vector<std::string> entries;
  for (const host::OptionGroup& group : table.groups) {
    for (const host::OptionRow& row : group.rows) {
      std::string tag;
      for (const std::string& name : {row.short_name, row.name}) {
        if (name.empty()) continue;
        if (!tag.empty()) tag += ", ";
        tag += name + (row.value.empty() ? "" : " " + row.value);
      }
      entries.push_back(group.title + ": " + tag);
    }
  }
  return entries;
}

std::vector<std::string> TableCodes(const host::OptionTable& table) {
  std::vector<host::ExitCodeLine> codes = table.exit_codes;
  std::stable_sort(codes.begin(), codes.end(),
                   [](const auto& a, const auto& b) { return a.code < b.code; });
  std::vector<std::string> entries;
  for (const host::ExitCodeLine& line : codes) {
    entries.push_back(std::to_string(line.code) + " " + Plain(line.text));
  }
  return entries;
}

struct Program {
  std::string name;
  host::OptionTable table;
};

std::vector<Program> Programs() {
  static host::Options poemshow;
  static modrender::Options modrender;
  std::vector<Program> programs;
  programs.push_back({"poemshow", host::PoemshowOptions(poemshow)});
  programs.push_back({"modrender", modrender::ModrenderOptions(modrender)});
  return programs;
}

TEST(Manual, ListsEachOptionOfTheTableOnceInItsPlace) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    const Page page = ReadPage(program.name);
    std::map<std::string, int> listed;
    for (const std::string& name : page.names) ++listed[name];
    std::set<std::string> in_table;
    for (const host::OptionGroup& group : program.table.groups) {
      for (const host::OptionRow& row : group.rows) {
        for (const std::string& name : {row.name, row.short_name}) {
          if (!name.empty()) in_table.insert(name);
        }
      }
    }
    for (const auto& [name, times] : listed) {
      EXPECT_EQ(times, 1) << name << " is listed " << times << " times";
      EXPECT_TRUE(in_table.count(name)) << name << " is on the page but not an option";
    }
    for (const std::string& name : in_table) {
      EXPECT_TRUE(listed.count(name)) << name << " is an option but not on the page";
    }
    // The headings, the order and the values' names.
    EXPECT_EQ(page.options, TableOptions(program.table));
  }
}

TEST(Manual, GivesEachExitCodeInTheWordsOfHelp) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(ReadPage(program.name).codes, TableCodes(program.table));
  }
}

TEST(Manual, MandocLintHasNothingToSay) {
  const std::string mandoc = test::FindOnPath("mandoc");
  if (mandoc.empty()) {
    GTEST_SKIP() << "mandoc is not installed (Debian's mandoc package), so the pages are not "
                    "linted";
  }
  for (const std::string program : {"poemshow", "modrender"}) {
    SCOPED_TRACE(program);
    test::ProgramRun run;
    run.args = {mandoc, "-T", "lint", PagePath(program).string()};
    const test::ProgramResult lint = test::RunProgram(run);
    EXPECT_EQ(lint.exit_code, 0);
    EXPECT_EQ(lint.out + lint.err, "");
  }
}

}  // namespace
