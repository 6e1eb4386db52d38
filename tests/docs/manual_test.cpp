// The manual pages say what --help says: the same options and the same exit
// codes, for both programs, so that one is never updated without the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "record/process.h"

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

}  // namespace
