// modrender given files that are not modules it plays: each ends at once
// with one line naming the file and the exit code its --help documents for
// that kind of fault, and writes no output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/modrender/options.h"
#include "lib/modfile/module_file.h"
#include "record/process.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> PlayableModule() {
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(2000, 0x30));
  mod.SetOrders({0, 1});
  mod.SetNote(0, 0, 0, 1, 12);
  return mod.Bytes();
}

// The start of an extended module: its 17-byte mark, a name, 1Ah, the
// tracker's name, version 0104h and the header's size, then a header of
// zeros, as long as the four-channel reading of it would want.
std::vector<uint8_t> XmFile() {
  std::vector<uint8_t> bytes(6000, 0);
  std::memcpy(bytes.data(), "Extended Module: ", 17);
  std::memcpy(bytes.data() + 17, "renamed song", 12);
  bytes[37] = 0x1A;
  std::memcpy(bytes.data() + 38, "some tracker", 12);
  bytes[58] = 0x04;
  bytes[59] = 0x01;
  bytes[60] = 20;  // header size 276, little-endian
  bytes[61] = 1;
  bytes[64] = 1;  // song length
  bytes[68] = 4;  // channels
  bytes[70] = 1;  // patterns
  return bytes;
}

// A scream-tracker module: 28-byte title, 1Ah, type 16, the "SCRM" mark at
// 44, with M.K. planted at 1080 so that only the mark tells it apart.
std::vector<uint8_t> S3mFile() {
  std::vector<uint8_t> bytes(PlayableModule());
  std::fill(bytes.begin(), bytes.begin() + 96, 0);
  std::memcpy(bytes.data(), "renamed song", 12);
  bytes[28] = 0x1A;
  bytes[29] = 16;
  bytes[32] = 1;  // orders
  std::memcpy(bytes.data() + 44, "SCRM", 4);
  return bytes;
}

struct Case {
  const char* what;
  std::string file;  // name in the test folder
  std::vector<uint8_t> bytes;
  int exit_code;
  enum { kFile, kFolder, kMissing, kUnreadable } kind = kFile;
  const char* says = "";  // part of the message, where it matters
  std::vector<std::string> options = {};
};

// Two samples: 2000 bytes, then 500.
std::vector<uint8_t> TwoSampleModule() {
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(2000, 0x30));
  mod.SetSampleData(1, std::vector<uint8_t>(500, 0x50));
  mod.SetOrders({0});
  mod.SetNote(0, 0, 0, 1, 12);
  return mod.Bytes();
}

TEST(ModrenderErrors, EachFaultEndsWithOneLineNamingTheFileAndItsExitCode) {
  const std::vector<uint8_t> module = PlayableModule();
  std::vector<uint8_t> cut(module.begin(), module.end() - 700);
  std::vector<uint8_t> eight(module);
  std::memcpy(eight.data() + 1080, "8CHN", 4);
  std::vector<uint8_t> six(module);
  std::memcpy(six.data() + 1080, "6CHN", 4);
  const std::vector<uint8_t> two = TwoSampleModule();
  std::vector<uint8_t> cut_first(two.begin(), two.end() - 600);
  std::vector<Case> cases = {
      {"cut inside the last sample, with --strict",
       "cut.mod",
       cut,
       host::exit_code::kNotAModule,
       Case::kFile,
       "cut short",
       {"--strict"}},
      {"cut inside a sample before the last", "cut-first.mod", cut_first,
       host::exit_code::kNotAModule, Case::kFile, "cut short"},
      {"cut inside the header", "header.mod",
       std::vector<uint8_t>(module.begin(), module.begin() + 700), host::exit_code::kNotAModule},
      {"no such file", "missing.mod", {}, host::exit_code::kNoInput, Case::kMissing},
      {"a folder", "folder.mod", {}, host::exit_code::kNoInput, Case::kFolder},
      {"an empty file", "empty.mod", {}, host::exit_code::kNotAModule},
      {"larger than any module", "huge.mod",
       std::vector<uint8_t>(modfile::kLargestModuleBytes + 1, 0), host::exit_code::kNotAModule},
      {"an 8-channel module", "eight.mod", eight, host::exit_code::kRefused, Case::kFile,
       "marks an 8-channel module"},
      {"a 6-channel module", "six.mod", six, host::exit_code::kRefused, Case::kFile,
       "marks a 6-channel module"},
      {"an XM file renamed", "song.mod", XmFile(), host::exit_code::kNotAModule},
      {"an S3M file renamed", "tune.mod", S3mFile(), host::exit_code::kNotAModule},
  };
  // Root reads every file; the case needs an ordinary user.
  if (geteuid() != 0) {
    cases.push_back({"no permission to read", "locked.mod", module, host::exit_code::kNoInput,
                     Case::kUnreadable});
  }

  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / c.file;
    if (c.kind == Case::kFolder) fs::create_directory(path);
    if (c.kind == Case::kFile || c.kind == Case::kUnreadable) dir.Write(c.file, c.bytes);
    if (c.kind == Case::kUnreadable) fs::permissions(path, fs::perms::none);

    test::ProgramRun run;
    run.args = {std::string(POEM_BINARY_DIR) + "/modrender", path.string(), "-o", "out.wav"};
    run.args.insert(run.args.end(), c.options.begin(), c.options.end());
    run.folder = dir.str();
    run.limit = std::chrono::seconds(60);
    const test::ProgramResult r = test::RunProgram(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(path.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
  }
  // The same run on the whole module succeeds: the faults above are the files'.
  dir.Write("whole.mod", module);
  test::ProgramRun run;
  run.args = {std::string(POEM_BINARY_DIR) + "/modrender",
              (dir.path() / "whole.mod").string(),
              "-o",
              "out.wav",
              "--seconds",
              "1"};
  run.folder = dir.str();
  const test::ProgramResult r = test::RunProgram(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "out.wav"));
}

}  // namespace
