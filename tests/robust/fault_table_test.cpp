// One rule for every output, tried cause by cause: on success the complete
// file appears; on any failure or signal no new file appears, an old one
// (replaced only with --force) stays as it was, no temporary is left, and
// the exit code names the cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record/process.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

std::string Poemshow() {
  return (fs::path(POEM_BINARY_DIR) / "poemshow").string();
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether this machine lets a test mount a small tmpfs of its own (in a user
// and mount namespace): the truest full disk.
bool CanMountTmpfs() {
  static const bool can =
      std::system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /tmp' >/dev/null 2>&1") == 0;
  return can;
}

struct Output {
  const char* option;
  std::vector<std::string> args;
  std::string name;  // the file or folder it makes
  bool folder = false;
};

const std::vector<Output>& Outputs() {
  static const std::vector<Output> outputs = {
      {"--wav", {"--wav", "out.wav"}, "out.wav"},
      {"--screenshot", {"--screenshot", "15=out.png"}, "out.png"},
      {"--frames", {"--frames", "out"}, "out", true},
      {"--contact-sheet", {"--contact-sheet", "out.png"}, "out.png"},
      {"--video", {"--video", "out.mp4"}, "out.mp4"},
  };
  return outputs;
}

enum class Cause { kDiskFull, kSizeLimit, kSigint, kSigterm, kSighup, kRunError, kNoLinks };

struct CauseInfo {
  Cause cause;
  const char* name;
  int expected_code;  // 0: success
};

const std::vector<CauseInfo>& Causes() {
  static const std::vector<CauseInfo> causes = {
      {Cause::kDiskFull, "DiskFull", 74},  {Cause::kSizeLimit, "SizeLimit", 74},
      {Cause::kSigint, "Sigint", 130},     {Cause::kSigterm, "Sigterm", 143},
      {Cause::kSighup, "Sighup", 129},     {Cause::kRunError, "RunTimeError100", 100},
      {Cause::kNoLinks, "NoHardLinks", 0},
  };
  return causes;
}

struct Cell {
  CauseInfo cause;
  Output output;
};

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << cell.cause.name << " x " << cell.output.option;
}

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (const CauseInfo& c : Causes()) {
    for (const Output& o : Outputs()) cells.push_back({c, o});
  }
  return cells;
}

std::string CellName(const testing::TestParamInfo<Cell>& info) {
  std::string option = info.param.output.option + 2;
  option.erase(std::remove(option.begin(), option.end(), '-'), option.end());
  return std::string(info.param.cause.name) + "_" + option;
}

// Single-quoted for the shell.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class FaultTable : public testing::TestWithParam<Cell> {};

TEST_P(FaultTable, NoNewFileNoTemporaryOldFileIntactCodeNamesTheCause) {
  const Cell& cell = GetParam();
  const Output& output = cell.output;
  const Cause cause = cell.cause.cause;
  if (output.option == std::string("--video") && !HaveProgram("ffmpeg")) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  if (cause == Cause::kDiskFull && !CanMountTmpfs()) {
    GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  }
  test::TempDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const bool succeeds = cell.cause.expected_code == 0;

  // The show: the Sound Blaster at 220h. Signals come while it plays in real
  // time; the other causes run as fast as the host can.
  std::vector<std::string> show = {Poemshow(), "--headless", "--rtc", test::kFixedRtc};
  const bool signalled =
      cause == Cause::kSigint || cause == Cause::kSigterm || cause == Cause::kSighup;
  if (!signalled) show.push_back("--fast");
  if (cause == Cause::kRunError) {
    // A module that breaks off: run-time error 100 once the menu is answered.
    const fs::path dos = dir.path() / "dos";
    fs::create_directory(dos);
    std::ifstream in(std::string(POEM_BINARY_DIR) + "/assets/poemtune.mod", std::ios::binary);
    std::string module(std::istreambuf_iterator<char>(in), {});
    std::ofstream(dos / "poemtune.mod", std::ios::binary) << module.substr(0, module.size() / 2);
    show.insert(show.end(), {"--dos-dir", dos.string()});
  }
  show.insert(show.end(), output.args.begin(), output.args.end());
  // Each run but the link-less one's success replaces an old file: with
  // --force, which a failure must not have used.
  const bool old_file = !succeeds;
  if (old_file) show.push_back("--force");

  // Inside a shell in the working folder (a fresh tmpfs of two pages for the
  // full disk, one of them taken by the old output):
  // the old output, the run, then what is left and the old output's bytes.
  std::string script = "cd " + Quote(work.string()) + " || exit 99\n";
  if (cause == Cause::kDiskFull) {
    script = "mount -t tmpfs -o size=8k tmpfs " + Quote(work.string()) + " || exit 99\n" + script;
  }
  if (old_file) {
    script += output.folder ? "mkdir out && printf old > out/frame_000001.png\n"
                            : "printf old > " + output.name + "\n";
  }
  // A file may not pass 2 KiB: smaller than any of the outputs.
  if (cause == Cause::kSizeLimit) script += "ulimit -f 4\n";
  if (cause == Cause::kNoLinks) {
    script += "export LD_PRELOAD=" + Quote(POEM_NO_LINKS_SHIM) +
              " ASAN_OPTIONS=verify_asan_link_order=0:${ASAN_OPTIONS:-}\n";
  }
  std::string command;
  for (const std::string& a : show) command += Quote(a) + " ";
  // (A job in the background would read /dev/null: the answers come on 3.)
  script += "exec 3<&0\n(" + command + " <&3) & child=$!\n";
  if (signalled) {
    // A random moment while it plays (the show runs 36 s).
    std::mt19937 random(std::random_device{}());
    const int delay_ms = std::uniform_int_distribution<int>(400, 2500)(random);
    script += "sleep " + std::to_string(delay_ms / 1000.0) + "\n";
    script += std::string("kill -") +
              (cause == Cause::kSigint    ? "INT"
               : cause == Cause::kSigterm ? "TERM"
                                          : "HUP") +
              " $child\n";
  }
  script += "wait $child; code=$?\nunset LD_PRELOAD\n";
  script += "ls -A -R > " + Quote((dir.path() / "left.txt").string()) + "\n";
  if (old_file) {
    script += std::string("cat ") + (output.folder ? "out/frame_000001.png" : output.name) + " > " +
              Quote((dir.path() / "old.txt").string()) + " 2>/dev/null\n";
  }
  script += "exit $code\n";

  test::ProgramRun run;
  run.input = "2\n2\n";
  run.limit = std::chrono::seconds(170);
  if (cause == Cause::kDiskFull) {
    run.args = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script};
  } else {
    run.args = {"/bin/sh", "-c", script};
  }
  const test::ProgramResult r = test::RunProgram(run);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, cell.cause.expected_code) << r.err;

  const std::string left = test::ReadText(dir.path() / "left.txt");
  if (succeeds) {
    EXPECT_NE(left.find(output.name), std::string::npos) << left;
    EXPECT_EQ(left.find(".partial"), std::string::npos) << left;
    EXPECT_EQ(left.find(".parts"), std::string::npos) << left;
    return;
  }
  // Only the old output, as it was, and nothing else: no temporary, no new
  // frame.
  const std::string expected =
      output.folder ? ".:\nout\n\n./out:\nframe_000001.png\n" : ".:\n" + output.name + "\n";
  EXPECT_EQ(left, expected) << r.err;
  EXPECT_EQ(test::ReadText(dir.path() / "old.txt"), "old");
  EXPECT_NE(r.err.find("no output kept"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Causes, FaultTable, testing::ValuesIn(Cells()), CellName);

}  // namespace

namespace {

// The video's last stage: the muxer (an ffmpeg that takes its time) is
// stopped with the run, and so is a run that gets a second signal while it
// tidies up after the first.
TEST(FaultTableVideo, ASignalDuringTheMuxOrASecondSignalLeavesNothing) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* what;
    bool slow_mux;  // the muxer sleeps before it starts: the signal comes then
    int signals;    // how many SIGTERMs, 20 ms apart
  };
  const Case cases[] = {
      {"SIGTERM while the muxer runs", true, 1},
      {"two SIGTERMs while the show plays", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    const fs::path real = fs::path("/usr/bin/ffmpeg");
    // The muxer is the run that copies the picture ("-c:v copy").
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n"
                                     "case \"$*\" in *'-c:v copy'*) touch "
                                  << Quote((dir.path() / "muxing").string())
                                  << "; sleep 30;; esac\nexec " << real.string() << " \"$@\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    std::string script = "cd " + Quote(work.string()) + " || exit 99\nexec 3<&0\n(" +
                         Quote(Poemshow()) + " --headless " + (c.slow_mux ? "--fast " : "") +
                         "--video out.mp4 <&3) & child=$!\n";
    if (c.slow_mux) {
      script +=
          "while [ ! -e " + Quote((dir.path() / "muxing").string()) + " ]; do sleep 0.05; done\n";
    } else {
      script += "sleep 1.5\n";
    }
    for (int i = 0; i < c.signals; ++i) script += "kill -TERM $child; sleep 0.02\n";
    script += "wait $child; code=$?\nls -A > " + Quote((dir.path() / "left.txt").string()) +
              "\nexit $code\n";
    test::ProgramRun run;
    run.input = "2\n2\n";
    run.path = bin.string() + ":/usr/bin:/bin";
    run.args = {"/bin/sh", "-c", script};
    const auto start = std::chrono::steady_clock::now();
    const test::ProgramResult r = test::RunProgram(run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 143) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(test::ReadText(dir.path() / "left.txt"), "") << r.err;
    // No ffmpeg of this run lives on: their command lines name its folder.
    EXPECT_NE(std::system(("pgrep -f " + Quote(dir.str() + "/[w]ork") + " >/dev/null").c_str()), 0)
        << "an encoder outlived the run";
  }
}

}  // namespace
