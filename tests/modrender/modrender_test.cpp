// modrender: the show's own stream byte for byte, passes found from the song
// position, --info against --trace, and the rules for its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "record/process.h"
#include "record/show_run.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"
#include "tools/modrender/options.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBytesPerRow = 6 * 322;  // speed 6, 16100 / 50 interrupts a tick
constexpr double kSbRate = 1193182.0 / 74;

std::string Modrender() {
  return test::BinaryDir() + "/modrender";
}

test::ProgramResult RunModrender(std::vector<std::string> args, const std::string& folder = "") {
  test::ProgramRun run;
  run.args = {Modrender()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.folder = folder;
  return test::RunProgram(run);
}

test::WavFile ReadWav(const fs::path& path) {
  return test::ParseWav(test::ReadText(path));
}

// A looped square wave, so every row sounds.
std::vector<uint8_t> Square() {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < 32 ? 0x40 : 0xC0;
  return bytes;
}

test::ModBuilder WithSample(test::ModBuilder mod) {
  mod.SetSampleData(0, Square(), 48);
  mod.Header(0).loop_start = 0;
  mod.Header(0).loop_length = 32;  // words
  return mod;
}

// Songs whose patterns end early with a pattern break (D00) on `break_row`.
struct LoopCase {
  const char* name;
  std::vector<uint8_t> orders;
  int break_row;
  int jump_back_to;  // -1: none; else a position jump (Bxx) on the last order
  uint32_t loops;
  size_t rows;  // rows played
};

test::ModBuilder LoopModule(const LoopCase& c) {
  test::ModBuilder mod;
  for (size_t i = 0; i < c.orders.size(); ++i) mod.SetOrder(static_cast<int>(i), c.orders[i]);
  mod.SetSongLength(static_cast<uint8_t>(c.orders.size()));
  mod = WithSample(mod);
  for (uint8_t p : c.orders) {
    mod.SetNote(p, 0, 0, 1, 12 + p);
    mod.SetCell(p, c.break_row, 1, 0, 0, 0xD, 0x00);
  }
  if (c.jump_back_to >= 0) {
    mod.SetCell(c.orders.back(), c.break_row, 2, 0, 0, 0xB, static_cast<uint8_t>(c.jump_back_to));
  }
  return mod;
}

TEST(Modrender, SoundBlasterStreamIsTheShowsUpToTheVolumeFade) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  test::ProgramRun show;
  show.args = {test::BinaryDir() + "/poemshow",
               "--headless",
               "--fast",
               "--rtc",
               test::kFixedRtc,
               "--wav",
               "y.wav"};
  show.folder = dir.str();
  show.input = "2\n2\n";
  test::ProgramResult shown = test::RunProgram(show);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  test::ProgramResult rendered = RunModrender(
      {"--device", "sb", "--volume", "35", test::ShippedModule(), "-o", "x.wav", "--seconds", "40"},
      dir.str());
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  const test::WavFile y = ReadWav(dir.path() / "y.wav");
  const test::WavFile x = ReadWav(dir.path() / "x.wav");
  ASSERT_TRUE(x.ok && y.ok);
  EXPECT_EQ(x.bits, 8);
  EXPECT_EQ(x.rate_hz, y.rate_hz);

  // Where the fade starts in the stream: the bytes the Sound Blaster took
  // before the first 75 ms step of the fade, in the same run inside the test.
  const test::ShowRun run = test::RunShowInProcess();
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.levels, y.data) << "the show inside the test differs from poemshow's run";
  const pc::Subticks fade = run.WaitTime(75);
  ASSERT_GT(fade, 0u);
  const size_t range = static_cast<size_t>(
      std::lower_bound(run.times.begin(), run.times.end(), fade) - run.times.begin());
  ASSERT_GT(range, static_cast<size_t>(30 * kSbRate));
  ASSERT_GE(x.data.size(), range + static_cast<size_t>(kSbRate / 2));

  const auto mismatch = std::mismatch(x.data.begin(), x.data.begin() + range, y.data.begin());
  EXPECT_EQ(mismatch.first - x.data.begin(), static_cast<ptrdiff_t>(range))
      << "first differing byte at " << (mismatch.first - x.data.begin()) / kSbRate << " s";
  // The boundary is where it should be: once the show lowers its volume the
  // streams part (the first step to 34 comes 75 ms into the fade).
  EXPECT_FALSE(std::equal(x.data.begin() + range,
                          x.data.begin() + range + static_cast<size_t>(kSbRate / 2),
                          y.data.begin() + range));
}

TEST(Modrender, LoopsEndWhereTheSongComesBackToAnEarlierOrder) {
  const LoopCase cases[] = {
      {"one order", {0}, 1, -1, 3, 6},
      {"two orders", {0, 1}, 3, -1, 1, 8},
      {"two orders twice", {0, 1}, 3, -1, 2, 16},
      {"jump back to order 1", {0, 1, 2}, 3, 1, 1, 12},
      {"jump back, three passes", {0, 1, 2}, 3, 1, 3, 28},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string module = dir.Write("loop.mod", LoopModule(c).Bytes());
    test::ProgramResult r =
        RunModrender({module, "--loops", std::to_string(c.loops), "-o", "out.wav"}, dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const test::WavFile w = ReadWav(dir.path() / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.data.size(), c.rows * kBytesPerRow);
  }
  // The GUS ticks at the timer's 50 Hz: 20 rows of 6 ticks of 23863 PIT
  // ticks, at the card's 44100 frames a second.
  test::TempDir dir;
  const std::string module = dir.Write("loop.mod", LoopModule(cases[4]).Bytes());
  test::ProgramResult r =
      RunModrender({module, "--device", "gus", "--loops", "2", "-o", "gus.wav"}, dir.str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const test::WavFile w = ReadWav(dir.path() / "gus.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  const double frames = 20.0 * 6 * 23863 / 1193182 * 44100;
  EXPECT_NEAR(double(w.data.size()) / 4, frames, 2.0);
}

TEST(Modrender, InfoGivesThePassThatTheTraceShows) {
  test::TempDir dir;
  const LoopCase jump = {"jump", {0, 1, 2}, 3, 1, 2, 0};
  std::vector<std::string> modules = {dir.Write("jump.mod", LoopModule(jump).Bytes())};
  if (fs::exists(test::ShippedModule())) modules.push_back(test::ShippedModule());
  const std::regex pass_line(R"(One pass: +([0-9.]+) s)");
  const std::regex restart_line(R"(--- pass 1 ends; the order list starts again at ([0-9.]+) s)");
  for (const std::string& module : modules) {
    for (const char* device : {"sb", "gus"}) {
      SCOPED_TRACE(module + " on " + device);
      test::ProgramResult info = RunModrender({"--info", "--device", device, module});
      ASSERT_EQ(info.exit_code, 0) << info.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(info.out, m, pass_line)) << info.out;
      const std::string pass = m[1];
      test::ProgramResult trace =
          RunModrender({"--trace", "--loops", "2", "--device", device, module});
      ASSERT_EQ(trace.exit_code, 0) << trace.err;
      ASSERT_TRUE(std::regex_search(trace.out, m, restart_line));
      EXPECT_EQ(m[1], pass);
      // The next row printed is the first row of the second pass, at that time.
      const std::string after = m.suffix();
      const size_t start = after.find('\n') + 1;
      const std::string row = after.substr(start, after.find('\n', start) - start);
      std::istringstream fields(row);
      std::string time_field;
      fields >> time_field;
      EXPECT_EQ(time_field, pass) << row;
    }
  }
}

TEST(Modrender, TraceShowsTheRowsAsPlayed) {
  // A pattern break's row and a position jump's order are shown where the
  // song was, not where the effect sends it.
  test::TempDir dir;
  const LoopCase jump = {"jump", {0, 1, 2}, 3, 1, 1, 0};
  const std::string module = dir.Write("jump.mod", LoopModule(jump).Bytes());
  test::ProgramResult trace = RunModrender({"--trace", module});
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  std::vector<std::string> positions;
  const std::regex row_line(R"(^ +[0-9.]+ +([0-9]+) +([0-9]+) +([0-9]+) \|)");
  std::istringstream lines(trace.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row_line)) {
      positions.push_back(std::string(m[1]) + "/" + std::string(m[3]));
    }
  }
  const std::vector<std::string> expected = {"0/0", "0/1", "0/2", "0/3", "1/0", "1/1",
                                             "1/2", "1/3", "2/0", "2/1", "2/2", "2/3"};
  EXPECT_EQ(positions, expected);
  EXPECT_NE(trace.out.find("C-2 01 ..."), std::string::npos) << trace.out;  // note 12, sample 1
  EXPECT_NE(trace.out.find("--- -- D00"), std::string::npos);
  EXPECT_NE(trace.out.find("--- -- B01"), std::string::npos);
}

TEST(Modrender, OutputFilesAreCompleteOrAbsent) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  const std::string module = test::ShippedModule();
  const fs::path out = dir.path() / "out.wav";
  std::ofstream(out) << "mine";

  test::ProgramResult exists = RunModrender({module, "-o", out.string(), "--seconds", "1"});
  EXPECT_EQ(exists.exit_code, host::exit_code::kCannotCreate);
  EXPECT_NE(exists.err.find(out.string()), std::string::npos) << exists.err;
  EXPECT_EQ(test::ReadText(out), "mine");

  test::ProgramResult forced =
      RunModrender({module, "-o", out.string(), "--seconds", "1", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  const test::WavFile file = ReadWav(out);
  EXPECT_TRUE(file.ok);
  EXPECT_EQ(file.data.size(), 16125u);  // the timer interrupts within 1 s

  test::ProgramResult to_stdout = RunModrender({module, "-o", "-", "--seconds", "1"});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  const test::WavFile streamed = test::ParseWav(to_stdout.out);
  EXPECT_TRUE(streamed.ok);
  EXPECT_EQ(streamed.data, file.data);

  test::ProgramResult no_folder =
      RunModrender({module, "-o", (dir.path() / "missing" / "x.wav").string()});
  EXPECT_EQ(no_folder.exit_code, host::exit_code::kCannotCreate);

  // A long render stopped by a signal leaves nothing, not even a part.
  for (int signal : {SIGINT, SIGTERM}) {
    test::ProgramRun run;
    run.args = {Modrender(), module, "-o", "long.wav", "--seconds", "3600"};
    run.folder = dir.str();
    run.interrupt_after = std::chrono::milliseconds(300);
    run.interrupt_signal = signal;
    test::ProgramResult stopped = test::RunProgram(run);
    EXPECT_EQ(stopped.exit_code,
              signal == SIGINT ? host::exit_code::ForSignal(SIGINT) : host::exit_code::ForSignal(SIGTERM))
        << stopped.err;
    EXPECT_LT(stopped.wall_s, 5.0);
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"out.wav"});
  }
}

TEST(Modrender, ResamplesToTheAskedRate) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  for (const char* device : {"sb", "gus"}) {
    SCOPED_TRACE(device);
    test::ProgramResult r =
        RunModrender({test::ShippedModule(), "--device", device, "--rate", "48000", "--seconds",
                      "2", "-o", std::string(device) + ".wav"},
                     dir.str());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const test::WavFile w = ReadWav(dir.path() / (std::string(device) + ".wav"));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate_hz, 48000u);
    EXPECT_EQ(w.bits, 16);
    const size_t frame_bytes = 2u * w.channels;
    EXPECT_NEAR(double(w.data.size() / frame_bytes), 96000.0, 3.0);
    // Not silent.
    int peak = 0;
    for (size_t i = 0; i + 1 < w.data.size(); i += 2) {
      peak = std::max(peak, std::abs(int(int16_t(w.data[i] | w.data[i + 1] << 8))));
    }
    EXPECT_GT(peak, 1000);
  }
}

}  // namespace
