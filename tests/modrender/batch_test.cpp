// modrender with a folder of modules: a line per module and a summary, the
// exit code of the first that failed, JSON for machines, and no file left
// half-written when a signal stops the batch.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "record/process.h"
#include "record/show_run.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

std::string Modrender() {
  return test::BinaryDir() + "/modrender";
}

// A short song: one order, a looped square note every row.
std::vector<uint8_t> SmallModule(int pitch) {
  test::ModBuilder mod;
  std::vector<uint8_t> square(64);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 32 ? 0x40 : 0xC0;
  mod.SetSampleData(0, square, 48);
  mod.Header(0).loop_start = 0;
  mod.Header(0).loop_length = 32;
  mod.SetOrders({0});
  for (int row = 0; row < 64; row += 4) mod.SetNote(0, row, 0, 1, static_cast<uint8_t>(pitch));
  mod.SetCell(0, 8, 1, 0, 0, 0xC, 0x20);  // a volume change, as an effect to report
  return mod.Bytes();
}

// Three modules and a file that is none, in a folder of their own.
struct Collection {
  test::TempDir dir;
  std::vector<std::string> modules;
  Collection() {
    fs::create_directory(dir.path() / "in");
    fs::create_directory(dir.path() / "out");
    for (int i = 0; i < 3; ++i) {
      modules.push_back(dir.Write("in/song" + std::to_string(i) + ".mod", SmallModule(12 + i)));
    }
    modules.insert(modules.begin() + 2, dir.Write("in/notes.mod", std::vector<uint8_t>(700, 'x')));
  }
  fs::path out() const { return dir.path() / "out"; }
};

test::ProgramResult RunModrender(const std::vector<std::string>& args) {
  test::ProgramRun run;
  run.args = {Modrender()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  return test::RunProgram(run);
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ModrenderBatch, RendersEachModuleTellsEachResultAndFailsForTheOneThatIsNoModule) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    Collection c;
    const test::ProgramResult r =
        RunModrender(With(c.modules, {"-O", c.out().string(), "-j", jobs, "--seconds", "1"}));
    EXPECT_EQ(r.exit_code, host::exit_code::kNotAModule) << r.err;
    std::vector<std::string> names = test::FolderEntries(c.out());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song0.wav", "song1.wav", "song2.wav"}));
    for (const std::string& name : names) {
      const test::WavFile w = test::ParseWav(test::ReadText(c.out() / name));
      EXPECT_TRUE(w.ok) << name;
      EXPECT_EQ(w.data.size(), 16125u) << name;
    }
    // One line per module, in the order given, and the summary.
    const std::regex line(R"re(modrender: "([^"]+)"( -> "[^"]+": [^\n]*|: [^\n]*)\n)re");
    std::vector<std::string> told;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) {
      told.push_back((*it)[1]);
    }
    EXPECT_EQ(told, c.modules) << r.err;
    EXPECT_NE(r.err.find("3 of 4 modules rendered, 1 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(ModrenderBatch, JsonHasOneObjectPerModule) {
  Collection c;
  const test::ProgramResult r =
      RunModrender(With(c.modules, {"-O", c.out().string(), "--json", "-q", "--format", "flac"}));
  EXPECT_EQ(r.exit_code, host::exit_code::kNotAModule);
  std::vector<std::string> objects;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) objects.push_back(l);
  ASSERT_EQ(objects.size(), 4u) << r.out;
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string& o = objects[i];
    EXPECT_EQ(o.front(), '{');
    EXPECT_EQ(o.back(), '}');
    EXPECT_NE(o.find("\"file\":\"" + c.modules[i] + "\""), std::string::npos) << o;
    if (i == 2) {
      EXPECT_NE(o.find("\"result\":\"failed\",\"exit_code\":65"), std::string::npos) << o;
      continue;
    }
    EXPECT_NE(o.find("\"result\":\"ok\""), std::string::npos) << o;
    EXPECT_NE(o.find(".flac\""), std::string::npos) << o;
    // One pass: 64 rows of 6 ticks of 322 interrupts, one byte each, at
    // 16124 Hz.
    EXPECT_NE(o.find("\"pass_s\":7.669"), std::string::npos) << o;
    EXPECT_NE(o.find("\"samples\":123648,"), std::string::npos) << o;
    EXPECT_NE(o.find("\"effects\":[\"C\"]"), std::string::npos) << o;
  }
  // Only the failure is told with -q.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The player's limit counters are the machine thread's own: what a module
// went beyond reaches the JSON whether it was rendered or only read.
TEST(ModrenderBatch, JsonCountsTheLimitsTheModuleWentBeyond) {
  test::TempDir dir;
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(2000, 0x60));
  mod.SetOrders({0});
  mod.SetNote(0, 0, 0, 1, 12, 0xC, 0xFF);  // a volume far above 64
  const std::string loud = dir.Write("loud.mod", mod.Bytes());
  fs::create_directory(dir.path() / "out");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-O", (dir.path() / "out").string()},
        std::vector<std::string>{"--info"}}) {
    SCOPED_TRACE(args.front());
    const test::ProgramResult r = RunModrender(With({loud, "--json", "-q"}, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(R"("limits":\{"MixVolumeLimited":[1-9][0-9]*\})")))
        << r.out;
  }
}

TEST(ModrenderBatch, InfoOnManyFilesShowsEachAndWhyOneIsNotPlayed) {
  Collection c;
  const test::ProgramResult r = RunModrender(With({"--info"}, c.modules));
  EXPECT_EQ(r.exit_code, host::exit_code::kNotAModule);
  size_t at = 0;
  for (const std::string& module : c.modules) {
    at = r.out.find("File:         " + module, at);
    ASSERT_NE(at, std::string::npos) << module << "\n" << r.out;
  }
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') > 0, true);
  EXPECT_NE(r.out.find("Not played:   "), std::string::npos) << r.out;
  EXPECT_EQ(test::FolderEntries(c.out()).size(), 0u) << "--info alone writes no sound";
}

TEST(ModrenderBatch, ASignalLeavesOnlyCompleteFilesAndNoTemporary) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Collection c;
    // Long renders, two at a time: the signal comes while they run.
    test::ProgramRun run;
    run.args = With({Modrender()}, c.modules);
    run.args = With(run.args, {"-O", c.out().string(), "-j", "2", "--seconds", "3000"});
    run.interrupt_after = std::chrono::milliseconds(400);
    run.interrupt_signal = signal;
    const test::ProgramResult r = test::RunProgram(run);
    EXPECT_EQ(r.exit_code, host::exit_code::ForSignal(signal)) << r.err;
    EXPECT_LT(r.wall_s, 20.0);
    for (const std::string& name : test::FolderEntries(c.out())) {
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
      EXPECT_TRUE(test::ParseWav(test::ReadText(c.out() / name)).ok) << name;
    }
    // No worker lives on.
    EXPECT_NE(std::system(("pgrep -f '" + c.dir.str() + "/[i]n/' >/dev/null").c_str()), 0);
  }
}

TEST(ModrenderBatch, TwoModulesOfOneNameAreRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  const std::string one = dir.Write("a/tune.mod", SmallModule(12));
  const std::string two = dir.Write("b/tune.mod", SmallModule(13));
  const test::ProgramResult r = RunModrender({one, two, "-O", dir.str()});
  EXPECT_EQ(r.exit_code, host::exit_code::kUsage);
  EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "tune.wav"));
}

}  // namespace
