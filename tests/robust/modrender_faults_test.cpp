// The rule for every output, for modrender's: on any failure or signal no
// new file appears, an old one (replaced only with --force) stays as it
// was, no temporary is left, and the exit code names the cause; to a file
// (WAV, FLAC) and into a folder (many modules).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "record/process.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(ModrenderFaults, NoNewFileNoTemporaryOldFileIntactCodeNamesTheCause) {
  const std::string modrender = std::string(POEM_BINARY_DIR) + "/modrender";
  const std::string module = std::string(POEM_BINARY_DIR) + "/assets/poemtune.mod";
  if (!fs::exists(module)) GTEST_SKIP() << "no shipped module";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* file;  // the old file that the output would replace
  } outputs[] = {
      {"WAV file", {"-o", "tune.wav"}, "tune.wav"},
      {"FLAC file", {"-o", "tune.flac"}, "tune.flac"},
      {"a folder of many", {"-O", ".", "-j", "2", "other.mod"}, "tune.wav"},
  };
  const struct {
    const char* what;
    int signal;  // 0: the file size limit
    int code;
  } causes[] = {
      {"the file size limit", 0, 74},
      {"SIGINT", SIGINT, 130},
      {"SIGTERM", SIGTERM, 143},
      {"SIGHUP", SIGHUP, 129},
  };
  std::mt19937 random(std::random_device{}());
  for (const auto& output : outputs) {
    for (const auto& cause : causes) {
      SCOPED_TRACE(std::string(output.what) + ", " + cause.what);
      test::TempDir dir;
      const fs::path work = dir.path() / "work";
      fs::create_directory(work);
      fs::copy_file(module, work / "tune.mod");
      fs::copy_file(module, work / "other.mod");
      std::string command = Quote(modrender) + " tune.mod --device gus --force ";
      for (const std::string& a : output.args) command += Quote(a) + " ";
      // Long enough for a signal to find it at work; past 2 KiB in any case.
      command += cause.signal == 0 ? "--seconds 5" : "--seconds 20000";
      std::string script =
          "cd " + Quote(work.string()) + " || exit 99\nprintf old > " + output.file + "\n";
      if (cause.signal == 0) script += "ulimit -f 4\n";
      script += "(" + command + ") & child=$!\n";
      if (cause.signal != 0) {
        const int delay_ms = std::uniform_int_distribution<int>(100, 700)(random);
        script += "sleep " + std::to_string(delay_ms / 1000.0) + "\nkill -" +
                  std::to_string(cause.signal) + " $child\n";
      }
      script += "wait $child; code=$?\nls -A > " + Quote((dir.path() / "left.txt").string()) +
                "\ncat " + output.file + " > " + Quote((dir.path() / "old.txt").string()) +
                "\nexit $code\n";
      test::ProgramRun run;
      run.args = {"/bin/sh", "-c", script};
      run.limit = std::chrono::seconds(120);
      const test::ProgramResult r = test::RunProgram(run);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, cause.code) << r.err;
      std::vector<std::string> expected = {output.file, "other.mod", "tune.mod"};
      std::sort(expected.begin(), expected.end());
      std::string listed;
      for (const std::string& name : expected) listed += name + "\n";
      EXPECT_EQ(test::ReadText(dir.path() / "left.txt"), listed) << r.err;
      EXPECT_EQ(test::ReadText(dir.path() / "old.txt"), "old");
    }
  }
}

}  // namespace
