// modrender: the show's own stream byte for byte, passes found from the song
// position, --info against --trace, and the rules for its files.
#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/modrender/options.h"
#include "record/process.h"
#include "record/show_run.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"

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

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = test::ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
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
    EXPECT_EQ(stopped.exit_code, signal == SIGINT ? host::exit_code::ForSignal(SIGINT)
                                                  : host::exit_code::ForSignal(SIGTERM))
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

namespace {

// modrender with its standard output on a pipe that the test reads, its
// standard error into a file.
class Piped {
 public:
  explicit Piped(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    err_path_ = (fs::temp_directory_path() / ("piped-err-" + std::to_string(getpid()))).string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      std::vector<char*> argv;
      std::vector<std::string> all = {Modrender()};
      all.insert(all.end(), args.begin(), args.end());
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Piped() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove(err_path_, ignored);
  }
  // Reads up to `bytes` (fewer at the end).
  std::string Read(size_t bytes) {
    std::string got;
    char buffer[1 << 16];
    while (got.size() < bytes) {
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, bytes - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  void CloseReader() {
    close(fd_);
    fd_ = -1;
  }
  bool Running() { return waitpid(pid_, &status_, WNOHANG) == 0; }
  int Wait() {
    if (!reaped_) waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
  }
  std::string err() const { return test::ReadText(err_path_); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string err_path_;
};

TEST(Modrender, StreamsToStandardOutputAsItRenders) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  const std::vector<std::string> song = {test::ShippedModule(), "--loops", "20"};
  {
    Piped stream(With(song, {"-o", "-"}));
    const std::string header = stream.Read(44);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_TRUE(stream.Running()) << "the header came only at the end";
    // The length is not known before the song has played: the stream's sizes.
    EXPECT_EQ(header.substr(40, 4), std::string(4, '\xFF'));
    const std::string rest = stream.Read(SIZE_MAX);
    EXPECT_EQ(stream.Wait(), 0) << stream.err();
    const test::ProgramResult file = RunModrender(With(song, {"-o", "x.wav"}), dir.str());
    ASSERT_EQ(file.exit_code, 0) << file.err;
    EXPECT_TRUE(ReadWav(dir.path() / "x.wav").data ==
                std::vector<uint8_t>(rest.begin(), rest.end()));
    // Standard output sent to a file gets its header completed at the end.
    const test::ProgramResult redirected = RunModrender(With(song, {"-o", "-"}), dir.str());
    const test::WavFile w = test::ParseWav(redirected.out);
    EXPECT_TRUE(w.ok);
    EXPECT_TRUE(w.data == std::vector<uint8_t>(rest.begin(), rest.end()));
  }
  // A reader that goes away ends the render quietly, as SIGPIPE ends a
  // program; nothing is left.
  for (const char* format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    Piped stream(With(song, {"-o", "-", "--format", format, "--device", "gus"}));
    EXPECT_EQ(stream.Read(1000).size(), 1000u);
    stream.CloseReader();
    const int status = stream.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(stream.err(), "");
  }
}

TEST(Modrender, RefusesOutputsItCannotWriteRightBeforeItRenders) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  const std::string module = dir.Write("tune.mod", ReadBytes(test::ShippedModule()));
  fs::create_hard_link(module, dir.path() / "same.wav");
  fs::create_symlink(module, dir.path() / "link.wav");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {"the module itself, by another name",
       {"-o", "same.wav", "--force"},
       host::exit_code::kUsage,
       "is the module being rendered"},
      {"the module through a link",
       {"-o", "link.wav", "--force"},
       host::exit_code::kUsage,
       "is the module being rendered"},
      {"the module, its own name",
       {"-o", "tune.mod", "--format", "wav", "--force"},
       host::exit_code::kUsage,
       "is the module being rendered"},
      {"an extension of neither format",
       {"-o", "tune.mp3"},
       host::exit_code::kUsage,
       "neither .wav nor .flac"},
      {"a folder that does not exist",
       {"-o", "missing/x.wav"},
       host::exit_code::kCannotCreate,
       "does not exist"},
      {"an output folder that does not exist",
       {"-O", "missing"},
       host::exit_code::kCannotCreate,
       "does not exist"},
      {"a WAV file past 4 GiB",
       {"--rate", "192000", "--seconds", "86400", "-o", "big.wav"},
       host::exit_code::kUsage,
       "holds 4 GiB"},
      {"a count out of range",
       {"--loops", "1001", "-o", "x.wav"},
       host::exit_code::kUsage,
       "1 to 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const test::ProgramResult r = RunModrender(With({module}, c.args), dir.str());
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(ReadBytes(module), ReadBytes(test::ShippedModule()));
  std::vector<std::string> left = test::FolderEntries(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link.wav", "same.wav", "tune.mod"}));
}

TEST(Modrender, PlaysAModuleWhoseLastSampleIsCutShortWithSilenceAndSaysSo) {
  test::TempDir dir;
  const LoopCase song = {"two orders", {0, 1}, 3, -1, 1, 8};
  std::vector<uint8_t> whole = LoopModule(song).Bytes();
  // The sample's last 10 bytes are missing; silence is what they become.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 10);
  std::vector<uint8_t> silent_end(whole);
  std::fill(silent_end.end() - 10, silent_end.end(), 0);
  const std::string cut_path = dir.Write("cut.mod", cut);
  dir.Write("silent.mod", silent_end);

  const test::ProgramResult played = RunModrender({"cut.mod", "-o", "cut.wav"}, dir.str());
  EXPECT_EQ(played.exit_code, 0) << played.err;
  EXPECT_NE(played.err.find("note: \"cut.mod\": its last sample is cut short by 10 bytes"),
            std::string::npos)
      << played.err;
  ASSERT_EQ(RunModrender({"silent.mod", "-o", "silent.wav"}, dir.str()).exit_code, 0);
  EXPECT_EQ(test::ReadText(dir.path() / "cut.wav"), test::ReadText(dir.path() / "silent.wav"));

  const test::ProgramResult strict =
      RunModrender({"cut.mod", "-o", "strict.wav", "--strict"}, dir.str());
  EXPECT_EQ(strict.exit_code, host::exit_code::kNotAModule);
  EXPECT_FALSE(fs::exists(dir.path() / "strict.wav"));
  // --info shows what a refused file holds, and why.
  const test::ProgramResult info = RunModrender({"--info", "--strict", cut_path});
  EXPECT_EQ(info.exit_code, host::exit_code::kNotAModule);
  EXPECT_NE(info.out.find("Song length:  2 orders"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Not played:   it is cut short"), std::string::npos) << info.out;
  EXPECT_EQ(ReadBytes(cut_path), cut) << "the file itself is left as it is";
}

}  // namespace

namespace {

// A FLAC file's samples as a WAV file would hold them (8-bit unsigned or
// 16-bit little-endian, interleaved), decoded by libFLAC, and its format.
struct Decoded {
  bool ok = false;
  unsigned channels = 0, bits = 0, rate_hz = 0;
  uint64_t total = 0;  // frames the stream's header states
  std::vector<uint8_t> data;
};

FLAC__StreamDecoderWriteStatus OnFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const channels[], void* user) {
  auto* d = static_cast<Decoded*>(user);
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < frame->header.channels; ++c) {
      const int32_t v = channels[c][i];
      if (frame->header.bits_per_sample == 8) {
        d->data.push_back(static_cast<uint8_t>(v + 128));
      } else {
        d->data.push_back(static_cast<uint8_t>(v & 0xFF));
        d->data.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      }
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
  auto* d = static_cast<Decoded*>(user);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  d->channels = m->data.stream_info.channels;
  d->bits = m->data.stream_info.bits_per_sample;
  d->rate_hz = m->data.stream_info.sample_rate;
  d->total = m->data.stream_info.total_samples;
}
void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
  static_cast<Decoded*>(user)->ok = false;
}

Decoded DecodeFlac(const fs::path& path) {
  Decoded d;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), OnFrame, OnMetadata, OnError, &d) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    d.ok = true;
    d.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) && d.ok;
    d.ok = FLAC__stream_decoder_finish(decoder) && d.ok;  // false on an MD5 mismatch
  }
  FLAC__stream_decoder_delete(decoder);
  return d;
}

TEST(Modrender, FlacHoldsTheSamplesOfTheWavExactly) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"Sound Blaster, its 8-bit bytes", {"--device", "sb"}},
      {"GUS, 16-bit stereo", {"--device", "gus"}},
      {"resampled", {"--device", "gus", "--rate", "22050"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> args = With({test::ShippedModule(), "--seconds", "5"}, c.args);
    ASSERT_EQ(RunModrender(With(args, {"-o", "x.wav", "--force"}), dir.str()).exit_code, 0);
    const test::ProgramResult flac =
        RunModrender(With(args, {"-o", "x.flac", "--force"}), dir.str());
    ASSERT_EQ(flac.exit_code, 0) << flac.err;
    const test::WavFile wav = ReadWav(dir.path() / "x.wav");
    const Decoded decoded = DecodeFlac(dir.path() / "x.flac");
    ASSERT_TRUE(wav.ok && decoded.ok);
    EXPECT_EQ(decoded.channels, wav.channels);
    EXPECT_EQ(decoded.bits, wav.bits);
    EXPECT_EQ(decoded.rate_hz, wav.rate_hz);
    EXPECT_EQ(decoded.total * wav.channels * (wav.bits / 8), wav.data.size());
    EXPECT_TRUE(decoded.data == wav.data) << "the samples differ";
  }
  // Streamed, its header states the length the options fix.
  const test::ProgramResult streamed = RunModrender(
      {test::ShippedModule(), "--seconds", "5", "--format", "flac", "-o", "-"}, dir.str());
  ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
  std::ofstream(dir.path() / "streamed.flac", std::ios::binary) << streamed.out;
  const Decoded decoded = DecodeFlac(dir.path() / "streamed.flac");
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.total, 80621u);  // ceil(5 s x 16124.08 Hz)
  EXPECT_EQ(decoded.data.size(), decoded.total);
}

}  // namespace
