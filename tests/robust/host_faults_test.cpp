// Faults of the host around the headless recorder: a disk that fills up
// while the WAV file or a screenshot is written, output paths that cannot be
// written or are not files, and standard input that is empty, closed or not
// a terminal. Each run ends at once or degrades as --help says, and never
// leaves a partial file, under its own name or a temporary one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "host/common/output_file.h"
#include "record/process.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

std::string Poemshow() {
  return (fs::path(POEM_BINARY_DIR) / "poemshow").string();
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names = test::FolderEntries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// poemshow in `folder` with the menu answers on standard input; with
// `file_blocks` > 0 the files it writes may not grow past that many 512-byte
// blocks (the shell's ulimit, with SIGXFSZ ignored so a write past it fails
// as on a full disk).
test::ProgramResult RunShow(const fs::path& folder, const std::string& answers,
                            std::vector<std::string> options, int file_blocks = 0) {
  test::ProgramRun run;
  run.folder = folder.string();
  run.input = answers;
  run.limit = std::chrono::seconds(120);
  std::vector<std::string> show = {Poemshow(), "--headless", "--fast"};
  show.insert(show.end(), options.begin(), options.end());
  if (file_blocks > 0) {
    run.args = {"/bin/sh", "-c",
                "trap '' XFSZ; ulimit -f " + std::to_string(file_blocks) + " && exec \"$@\"", "sh"};
  }
  run.args.insert(run.args.end(), show.begin(), show.end());
  return test::RunProgram(run);
}

TEST(HostFaults, AFullDiskEndsTheRecordingWithoutAPartialFile) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string file;
    int blocks;
  } cases[] = {
      {"WAV file", {"--wav", "show.wav"}, "show.wav", 64},
      {"screenshot", {"--screenshot", "20=shot.png"}, "shot.png", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const test::ProgramResult r = RunShow(dir.path(), "2\n2\n", c.options, c.blocks);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, host::exit_code::kWriteFailed) << r.err;
    EXPECT_NE(r.err.find("\"" + c.file + "\""), std::string::npos) << r.err;
    EXPECT_TRUE(Entries(dir.path()).empty()) << "left: " << Entries(dir.path()).front();
  }
}

TEST(HostFaults, OutputsThatCannotBeWrittenStopTheRunBeforeItStarts) {
  test::TempDir dir;
  dir.Write("plain.txt", {'x'});
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  fs::create_symlink("pipe", dir.path() / "to_pipe");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string named;  // the path the message names
  } cases[] = {
      {"a missing folder", {"--wav", "missing/show.wav"}, "missing/show.wav"},
      {"a file as the folder", {"--wav", "plain.txt/show.wav"}, "plain.txt/show.wav"},
      {"a folder as the file", {"--wav", "folder"}, "folder"},
      {"an existing file", {"--wav", "plain.txt"}, "plain.txt"},
      {"a pipe", {"--wav", "pipe", "--force"}, "pipe"},
      {"a link to a pipe", {"--wav", "to_pipe", "--force"}, "to_pipe"},
      {"a device", {"--wav", "/dev/full"}, "/dev/full"},
      {"a screenshot in a missing folder", {"--screenshot", "1=missing/s.png"}, "missing/s.png"},
      {"frames into a file", {"--frames", "plain.txt"}, "plain.txt"},
  };
  const std::vector<std::string> before = Entries(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ProgramResult r = RunShow(dir.path(), "3\n", c.options);
    EXPECT_EQ(r.exit_code, host::exit_code::kCannotCreate) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("\"" + c.named + "\""), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "the show started: " << r.out;
    EXPECT_EQ(Entries(dir.path()), before);
  }
  EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "to_pipe")));
  EXPECT_EQ(test::ReadText(dir.path() / "plain.txt"), "x");
}

TEST(HostFaults, NothingButAFileIsEverReplacedEvenWhenForced) {
  test::TempDir dir;
  const fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const host::Status checked = host::CheckOutputPath(pipe.string(), true);
  EXPECT_EQ(checked.code(), host::exit_code::kCannotCreate);
  EXPECT_NE(checked.message().find("not a file"), std::string::npos) << checked.message();
  // A pipe that appears during the run is not replaced when the file is done.
  const fs::path late = dir.path() / "late";
  host::OutputFile out;
  ASSERT_TRUE(out.Open(late.string()).ok());
  std::fputs("data", out.file());
  ASSERT_EQ(mkfifo(late.c_str(), 0644), 0);
  const host::Status committed = out.Commit(true);
  EXPECT_EQ(committed.code(), host::exit_code::kCannotCreate);
  EXPECT_NE(committed.message().find("not a file"), std::string::npos) << committed.message();
  EXPECT_TRUE(fs::is_fifo(late));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"late", "pipe"}));
}

TEST(HostFaults, InputThatEndsOrIsMissingReadsAsZeroAndTheShowRunsSilent) {
  struct Case {
    const char* what;
    std::string shell;  // how standard input is given
  } cases[] = {
      {"an empty file", "exec \"$@\" </dev/null"},
      {"a closed input", "exec \"$@\" <&-"},
      {"a pipe that ends after one answer", "echo 2 | \"$@\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::ProgramRun run;
    run.folder = dir.str();
    run.limit = std::chrono::seconds(120);
    run.args = {"/bin/sh",    "-c",     c.shell, "sh",      Poemshow(),
                "--headless", "--fast", "--wav", "show.wav"};
    const test::ProgramResult r = test::RunProgram(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Both questions were asked: the second answer read 0 as well.
    EXPECT_NE(r.out.find("Choose sound device"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Choose Base-port"), std::string::npos) << r.out;
    // Silent: every byte the port DAC took (if any) is the zero level.
    const std::string wav = test::ReadText(dir.path() / "show.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](char b) { return b == '\x80'; }));
  }
}

}  // namespace
