// The C example against an installed tree: `cmake --install` to a prefix of
// its own, the example compiled there with pkg-config's flags alone, and run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "record/process.h"
#include "record/show_run.h"

namespace {

namespace fs = std::filesystem;

TEST(PoemplayInstalled, TheExampleBuildsWithPkgConfigAndRenders) {
  char pattern[] = "/tmp/poemplay-install-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path scratch = pattern;
  const fs::path prefix = scratch / "prefix";
  test::ProgramRun install;
  install.args = {POEM_CMAKE_COMMAND, "--install", POEM_BINARY_DIR, "--prefix", prefix.string()};
  const test::ProgramResult installed = test::RunProgram(install);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_TRUE(fs::exists(prefix / "include" / "poemplay.h"));

  // The prefix as a user's: pkg-config is pointed at it, nothing else.
  const std::string script =
      "set -e; pc=$(dirname \"$(find \"$1\" -name poemplay.pc)\"); libdir=$(dirname \"$pc\");"
      " export PKG_CONFIG_PATH=\"$pc\";"
      " cc $5 \"$2\" $(pkg-config --cflags --libs poemplay) -o \"$3\";"
      " LD_LIBRARY_PATH=\"$libdir\" \"$3\" \"$4\"";
  test::ProgramRun run;
  run.args = {"/bin/sh",
              "-c",
              script,
              "sh",
              prefix.string(),
              std::string(POEM_SOURCE_DIR) + "/docs/examples/render.c",
              (scratch / "render").string(),
              test::ShippedModule(),
              POEM_EXAMPLE_CFLAGS};
  const test::ProgramResult r = test::RunProgram(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("title: \"poemtune\", 31 samples, 4 orders"), std::string::npos) << r.out;
  // One pass at 48 kHz: as many frames as modrender's file of it has.
  test::ProgramRun modrender;
  modrender.args = {
      test::BinaryDir() + "/modrender", "-q", test::ShippedModule(), "--rate", "48000", "-o",
      (scratch / "x.wav").string()};
  ASSERT_EQ(test::RunProgram(modrender).exit_code, 0);
  const test::WavFile wav = test::ParseWav(test::ReadText(scratch / "x.wav"));
  EXPECT_NE(r.out.find("rendered: " + std::to_string(wav.data.size() / 2) + " frames, 39.062 s"),
            std::string::npos)
      << r.out;
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

}  // namespace
