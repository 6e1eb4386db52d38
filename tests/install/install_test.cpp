// `cmake --install` gives a tree that works on its own: the programs find
// the shipped module in share/poemshow (also after the tree is moved), and
// the desktop entry, the metadata, the icons and the manual pages are where
// a desktop looks for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "record/process.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

const char kRtc[] = "2024-01-01 12:00:00";

class Install : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/poeminstall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    prefix_ = scratch_ / "prefix";
    test::ProgramRun run;
    run.args = {POEM_CMAKE_COMMAND, "--install", POEM_BINARY_DIR, "--prefix", prefix_.string()};
    const test::ProgramResult installed = test::RunProgram(run);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  // The GUS show's sound, played by `program` in a folder of its own.
  test::ProgramResult GusShow(const fs::path& program, const fs::path& wav) {
    fs::create_directories(wav.parent_path());
    test::ProgramRun run;
    run.args = {program.string(), "--headless", "--fast", "--rtc", kRtc, "--wav", wav.string()};
    run.input = "1\n4\n";
    run.folder = wav.parent_path().string();
    return test::RunProgram(run);
  }

  fs::path scratch_, prefix_;
};

TEST_F(Install, PutsEachFileWhereTheDesktopLooks) {
  for (const char* file :
       {"bin/poemshow", "bin/modrender", "share/poemshow/poemtune.mod", "share/man/man1/poemshow.1",
        "share/man/man1/modrender.1", "share/applications/net.poemshow.poemshow.desktop",
        "share/metainfo/net.poemshow.poemshow.metainfo.xml"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/icons/hicolor" / dir / "apps/poemshow.png"))
        << dir;
  }
  // The entry starts an installed program by name and names an installed icon.
  const std::string entry =
      test::ReadText(prefix_ / "share/applications/net.poemshow.poemshow.desktop");
  std::smatch exec, icon;
  ASSERT_TRUE(std::regex_search(entry, exec, std::regex(R"(\nExec=(\S+))")));
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "bin" / exec[1].str())) << exec[1];
  ASSERT_TRUE(std::regex_search(entry, icon, std::regex(R"(\nIcon=(\S+))")));
  EXPECT_TRUE(
      fs::is_regular_file(prefix_ / "share/icons/hicolor/256x256/apps" / (icon[1].str() + ".png")));
}

TEST_F(Install, PassesTheValidatorsWhereTheyAreInstalled) {
  if (const std::string appstream = test::FindOnPath("appstreamcli"); !appstream.empty()) {
    test::ProgramRun run;
    run.args = {appstream, "validate", "--no-net", "--pedantic",
                (prefix_ / "share/metainfo/net.poemshow.poemshow.metainfo.xml").string()};
    const test::ProgramResult checked = test::RunProgram(run);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  }
  if (const std::string desktop = test::FindOnPath("desktop-file-validate"); !desktop.empty()) {
    test::ProgramRun run;
    run.args = {desktop, (prefix_ / "share/applications/net.poemshow.poemshow.desktop").string()};
    const test::ProgramResult checked = test::RunProgram(run);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");
  }
}

// The installed show plays the installed module: its sound is the build
// tree's, byte for byte, from anywhere, and still after the tree is moved.
TEST_F(Install, TheInstalledShowFindsItsModuleAlsoWhenMoved) {
  const test::ProgramResult built =
      GusShow(fs::path(POEM_BINARY_DIR) / "poemshow", scratch_ / "built" / "show.wav");
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::string expected = test::ReadText(scratch_ / "built" / "show.wav");
  ASSERT_GT(expected.size(), 1000000u);

  const test::ProgramResult installed =
      GusShow(prefix_ / "bin" / "poemshow", scratch_ / "installed" / "show.wav");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(test::ReadText(scratch_ / "installed" / "show.wav") == expected);

  const fs::path moved = scratch_ / "elsewhere";
  fs::rename(prefix_, moved);
  const test::ProgramResult after_move =
      GusShow(moved / "bin" / "poemshow", scratch_ / "moved" / "show.wav");
  ASSERT_EQ(after_move.exit_code, 0) << after_move.err;
  EXPECT_TRUE(test::ReadText(scratch_ / "moved" / "show.wav") == expected);

  // And it is the installed file that plays: a quieter first sample there is
  // heard.
  const fs::path module = moved / "share/poemshow/poemtune.mod";
  std::string bytes = test::ReadText(module);
  ASSERT_GT(bytes.size(), 46u);
  bytes[45] = char(uint8_t(bytes[45]) / 2);  // sample 1's volume
  fs::permissions(module, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(module, std::ios::binary | std::ios::trunc) << bytes;
  const test::ProgramResult changed =
      GusShow(moved / "bin" / "poemshow", scratch_ / "changed" / "show.wav");
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  const std::string quieter = test::ReadText(scratch_ / "changed" / "show.wav");
  EXPECT_EQ(quieter.size(), expected.size());
  EXPECT_FALSE(quieter == expected);
}

}  // namespace
