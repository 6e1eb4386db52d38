// Writing the module: nothing the user already has is replaced unasked, and
// the program answers a bad command line with a message and exit code 2.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/mod_builder.h"
#include "tools/modgen/song.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteModuleFile, KeepsAnExistingFileUnlessToldToReplaceIt) {
  test::TempDir dir;
  const std::string path = dir.Write("poemtune.mod", {1, 2, 3});
  const std::vector<uint8_t> module = {9, 8, 7, 6};

  const std::string refused = modgen::WriteModuleFile(path, module, false);
  EXPECT_NE(refused.find("already exists"), std::string::npos) << refused;
  EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(modgen::WriteModuleFile(path, module, true), "");
  EXPECT_EQ(ReadFile(path), module);
}

TEST(WriteModuleFile, ReportsAPathThatCannotBeWritten) {
  test::TempDir dir;
  const std::string missing_folder = (dir.path() / "no-such-folder" / "poemtune.mod").string();
  EXPECT_NE(modgen::WriteModuleFile(missing_folder, {1}, false), "");
  // A folder in the way is an existing thing: refused, and not replaced.
  EXPECT_NE(modgen::WriteModuleFile(dir.str(), {1}, false), "");
  EXPECT_NE(modgen::WriteModuleFile(dir.str(), {1}, true), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

int RunModgen(const std::string& args) {
  const std::string program = std::string(POEM_BINARY_DIR) + "/modgen";
  const int status = std::system((program + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModgenProgram, WritesOnlyWhereAndWhenAsked) {
  if (!std::filesystem::exists(std::string(POEM_BINARY_DIR) + "/modgen")) {
    GTEST_SKIP() << "modgen is not built";
  }
  test::TempDir dir;
  const std::string out = (dir.path() / "song.mod").string();
  EXPECT_EQ(RunModgen(""), 2);
  EXPECT_EQ(RunModgen("--loud " + out), 2);
  EXPECT_EQ(RunModgen(out + " " + out), 2);
  EXPECT_FALSE(std::filesystem::exists(out));

  EXPECT_EQ(RunModgen(out), 0);
  EXPECT_TRUE(ReadFile(out) == modgen::BuildPoemTune());
  EXPECT_EQ(RunModgen(out), 1);
  EXPECT_EQ(RunModgen("--force " + out), 0);
  EXPECT_TRUE(ReadFile(out) == modgen::BuildPoemTune());
}

}  // namespace
