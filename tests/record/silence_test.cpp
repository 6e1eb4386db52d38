// A show that will be silent says why, in one line, and still ends as the
// show does (exit code 0): a module it cannot open, one it cannot play, and
// menu answers that find no card. A show that plays, or that was told to be
// silent, says nothing of the kind. A run-time error is said in the
// messages too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/show.h"
#include "host/record/headless.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

struct ShowResult {
  int code = -1;
  std::string messages;
  std::string console;
};

ShowResult Show(const std::string& answers, const std::string& dos_dir) {
  host::Options o;
  o.headless = true;
  o.fast = true;
  o.machine.rtc_start = test::FixedRtcStart();
  o.machine.dos_directory = dos_dir;
  std::istringstream in(answers);
  std::ostringstream out, messages;
  ShowResult run;
  run.code = host::RunHeadless(o, "", [] { ShowProgram(); }, {&in, &out, &messages});
  run.messages = messages.str();
  run.console = out.str();
  return run;
}

TEST(SilentShow, SaysWhyInOneLine) {
  test::TempDir empty, junk, eight, shipped;
  std::ofstream(junk.path() / "poemtune.mod") << std::string(2000, 'x');
  std::ifstream in(std::string(POEM_BINARY_DIR) + "/assets/poemtune.mod", std::ios::binary);
  std::string module(std::istreambuf_iterator<char>(in), {});
  fs::copy_file(std::string(POEM_BINARY_DIR) + "/assets/poemtune.mod",
                shipped.path() / "POEMTUNE.MOD");
  module.replace(1080, 4, "8CHN");
  std::ofstream(eight.path() / "poemtune.mod", std::ios::binary) << module;
  struct Case {
    const char* what;
    std::string answers;
    std::string dos_dir;
    const char* says;  // nullptr: no note
  };
  const Case cases[] = {
      {"no module in the folder", "2\n2\n", empty.str(), "could not open poemtune.mod"},
      {"a file that is not a module", "1\n4\n", junk.str(),
       "is not a module the player plays: it has no four-channel signature"},
      {"an 8-channel module", "2\n2\n", eight.str(), "marks an 8-channel module"},
      {"a port where no card is", "2\n3\n", shipped.str(),
       "the menu's answers found no sound card (this machine has a Sound Blaster at 220h and "
       "a GUS at 240h)"},
      {"an answer the menu does not offer", "7\n1\n", shipped.str(), "found no sound card"},
      {"the Sound Blaster at 220h", "2\n2\n", shipped.str(), nullptr},
      {"no sound asked for", "3\n", empty.str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShowResult run = Show(c.answers, c.dos_dir);
    EXPECT_EQ(run.code, 0) << run.messages;
    if (c.says) {
      EXPECT_NE(run.messages.find(c.says), std::string::npos) << run.messages;
      EXPECT_NE(run.messages.find("the show runs silent"), std::string::npos);
      EXPECT_EQ(std::count(run.messages.begin(), run.messages.end(), '\n'), 1) << run.messages;
    } else {
      EXPECT_EQ(run.messages, "");
    }
  }
}

// A run-time error's report is on the program's console and, once, in the
// front-end's messages (standard error), where the user looks for errors.
TEST(ShowErrors, TheRunTimeErrorIsReportedInTheMessagesToo) {
  const test::TempDir empty;
  const ShowResult run = Show("x\n", empty.str());
  EXPECT_EQ(run.code, 106);
  const std::string report = "Runtime error 106: invalid numeric format";
  EXPECT_NE(run.console.find(report), std::string::npos) << run.console;
  EXPECT_EQ(run.messages, "poemshow: " + report + "\n");
}

}  // namespace
