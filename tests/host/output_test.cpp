// The WAV and PNG writers, the no-overwrite rule, and a headless run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "driver/platform.h"
#include "host/common/output_file.h"
#include "host/media/fd_writer.h"
#include "host/media/png_writer.h"
#include "host/media/wav_stream_writer.h"
#include "host/media/wav_writer.h"
#include "host/record/captures.h"
#include "host/record/headless.h"
#include "host/record/recorder.h"
#include "record/process.h"
#include "support/mod_builder.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

using test::ReadPng;

// A pipe whose reader is gone, with SIGPIPE ignored meanwhile (as under the
// programs' stop signals): a write into it fails with EPIPE.
class ClosedPipe {
 public:
  ClosedPipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    close(fds_[0]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~ClosedPipe() {
    sigaction(SIGPIPE, &previous_, nullptr);
    close(fds_[1]);
  }
  ClosedPipe(const ClosedPipe&) = delete;
  ClosedPipe& operator=(const ClosedPipe&) = delete;
  int write_fd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction previous_ {};
};

size_t CountFiles(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WavWriter, HeaderCarriesFormatAndSizes) {
  test::TempDir dir;
  std::string path = (dir.path() / "s.wav").string();
  host::WavWriter wav;
  ASSERT_TRUE(wav.Open(path).ok());
  EXPECT_FALSE(fs::exists(path));                  // only the temporary file so far
  const int16_t frames[] = {1, -1, 300, -300, 7};  // an odd count: the half frame is left out
  ASSERT_TRUE(wav.Append(frames, sizeof frames).ok());
  ASSERT_TRUE(wav.Finish(2, 16, 44100, false).ok());
  std::vector<uint8_t> b = ReadAll(path);
  ASSERT_EQ(b.size(), 44u + 8);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 36u + 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le16(b, 20), 1);
  EXPECT_EQ(Le16(b, 22), 2);
  EXPECT_EQ(Le32(b, 24), 44100u);
  EXPECT_EQ(Le32(b, 28), 44100u * 4);
  EXPECT_EQ(Le16(b, 32), 4);
  EXPECT_EQ(Le16(b, 34), 16);
  EXPECT_EQ(Le32(b, 40), 8u);
  EXPECT_EQ(static_cast<int16_t>(Le16(b, 50)), -300);
  EXPECT_EQ(CountFiles(dir.path()), 1u);  // no temporary file left
}

TEST(WavStreamWriter, SendsTheHeaderFirstWithTheLengthWhenItIsKnown) {
  test::TempDir dir;
  const uint8_t samples[] = {1, 2, 3, 4};
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "length known" : "length unknown");
    const fs::path path = dir.path() / "out.wav";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    host::WavStreamWriter wav(fileno(out));
    ASSERT_TRUE(wav.Start(2, 16, 22050, known ? std::optional<uint64_t>(4) : std::nullopt).ok());
    // The header is out before any sample.
    std::vector<uint8_t> b = ReadAll(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 24), 22050u);
    EXPECT_EQ(Le32(b, 4), known ? 36u + 4 : host::kWavStreamingSize);
    EXPECT_EQ(Le32(b, 40), known ? 4u : host::kWavStreamingSize);
    ASSERT_TRUE(wav.Append(samples, sizeof samples).ok());
    ASSERT_TRUE(wav.Finish().ok());
    std::fclose(out);
    b = ReadAll(path);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()), std::vector<uint8_t>({1, 2, 3, 4}));
  }
}

// Both ways of writing keep every byte in order whatever the sizes of the
// pieces (small ones, a whole buffer, several buffers at once), and both tell
// a failed write: in the background at the next call after it.
class FdWriterModes : public ::testing::TestWithParam<host::FdWriter::Mode> {};

TEST_P(FdWriterModes, KeepsEveryByteInOrderAndTellsAFailedWrite) {
  const fs::path path =
      fs::temp_directory_path() / ("fd_writer_" + std::to_string(getpid()) + ".bin");
  std::vector<uint8_t> sent;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    host::FdWriter out(fd, 64, GetParam());
    for (size_t piece : {1, 7, 64, 0, 63, 200, 3, 129, 1000, 5}) {
      std::vector<uint8_t> bytes(piece);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(sent.size() * 7 + 3 + (&b - bytes.data()));
      sent.insert(sent.end(), bytes.begin(), bytes.end());
      ASSERT_TRUE(out.Write(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(out.taken(), sent.size());
    EXPECT_EQ(ReadAll(path), sent) << "all of it written once Flush returns";
    close(fd);
  }
  fs::remove(path);

  ClosedPipe closed;
  ASSERT_GE(closed.write_fd(), 0);
  host::FdWriter gone(closed.write_fd(), 64, GetParam());
  const std::vector<uint8_t> bytes(1000, 0x55);
  gone.Write(bytes.data(), bytes.size());
  EXPECT_FALSE(gone.Flush());
  EXPECT_EQ(gone.error(), EPIPE);
  EXPECT_FALSE(gone.Write(bytes.data(), 1)) << "nothing more after a failure";
}

INSTANTIATE_TEST_SUITE_P(InlineOrInTheBackground, FdWriterModes,
                         ::testing::Values(host::FdWriter::Mode::kInline,
                                           host::FdWriter::Mode::kBackground),
                         [](const auto& param_info) {
                           return param_info.param == host::FdWriter::Mode::kInline ? "Inline"
                                                                                    : "Background";
                         });

TEST(WavStreamWriter, TellsAClosedReaderFromAFailedWrite) {
  {
    ClosedPipe pipe_without_reader;
    ASSERT_GE(pipe_without_reader.write_fd(), 0);
    host::WavStreamWriter gone(pipe_without_reader.write_fd());
    const host::Status closed = gone.Start(1, 8, 8000, std::nullopt);
    EXPECT_EQ(closed.code(), host::exit_code::kOutputClosed) << closed.message();
  }

  host::WavStreamWriter bad(-1);
  const host::Status failed = bad.Start(1, 8, 8000, std::nullopt);
  EXPECT_EQ(failed.code(), host::exit_code::kWriteFailed);
  EXPECT_NE(failed.message().find("standard output"), std::string::npos) << failed.message();

  // A length that a WAV file cannot state is refused before anything is sent.
  host::WavStreamWriter large(-1);
  EXPECT_EQ(large.Start(2, 16, 48000, uint64_t{5} << 30).code(), host::exit_code::kWriteFailed);
}

TEST(OutputFile, TellsWhyAPathCannotBeWritten) {
  test::TempDir dir;
  std::ofstream(dir.path() / "taken.wav") << "mine";
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
  const struct {
    const char* name;
    bool force;
    int code;
  } cases[] = {
      {"new.wav", false, 0},
      {"taken.wav", false, host::exit_code::kCannotCreate},
      {"taken.wav", true, 0},
      {"folder", true, host::exit_code::kCannotCreate},
      {"pipe", true, host::exit_code::kCannotCreate},
      {"missing/new.wav", true, host::exit_code::kCannotCreate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::Status checked = host::CheckOutputPath((dir.path() / c.name).string(), c.force);
    EXPECT_EQ(checked.code(), c.code) << checked.message();
  }
  // A file that appears during the run is an existing one at the end.
  host::WavWriter wav;
  ASSERT_TRUE(wav.Open((dir.path() / "late.wav").string()).ok());
  std::ofstream(dir.path() / "late.wav") << "theirs";
  const host::Status finished = wav.Finish(1, 8, 8000, false);
  EXPECT_EQ(finished.code(), host::exit_code::kCannotCreate) << finished.message();
  EXPECT_NE(finished.message().find("appeared during the run"), std::string::npos);
  EXPECT_EQ(wav.Open((dir.path() / "missing" / "x.wav").string()).code(),
            host::exit_code::kCannotCreate);
}

TEST(OutputFile, NeverReplacesAnExistingFileUnasked) {
  test::TempDir dir;
  fs::path path = dir.path() / "a.png";
  std::ofstream(path) << "mine";
  const host::Status exists = host::CheckOutputPath(path.string(), false);
  EXPECT_EQ(exists.code(), host::exit_code::kCannotCreate);
  EXPECT_NE(exists.message().find("--force"), std::string::npos);
  EXPECT_TRUE(host::CheckOutputPath(path.string(), true).ok());
  EXPECT_EQ(host::CheckOutputPath((dir.path() / "no" / "a.png").string(), true).code(),
            host::exit_code::kCannotCreate);
  // Even when the file appears during the run, Commit leaves it alone.
  std::vector<uint8_t> rgb(2 * 2 * 3, 9);
  EXPECT_EQ(host::WritePng(path.string(), 2, 2, rgb, false, false).code(),
            host::exit_code::kCannotCreate);
  EXPECT_EQ(ReadAll(path), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(CountFiles(dir.path()), 1u);
  ASSERT_TRUE(host::WritePng(path.string(), 2, 2, rgb, true, false).ok());
  int w, h;
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadPng(path, w, h, back));
  EXPECT_EQ(back, rgb);
}

TEST(PngWriter, ScalesWithSharpPixels) {
  std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};  // 2 x 1
  std::vector<uint8_t> big = host::ScaleNearest(rgb, 2, 1, 5, 3);
  ASSERT_EQ(big.size(), 10u * 3 * 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(big[(y * 10 + x) * 3], x < 5 ? 1 : 4) << x << "," << y;
    }
  }
}

// A small program for the machine: mode 13h with one red pixel row, then
// bytes to the port DAC at a 16124 Hz timer rate.
uint16_t g_level = 0;
void DacHandler() {
  PortOut(0x378, static_cast<uint8_t>(g_level++));
  PortOut(0x20, 0x20);
}

void TinyShow() {
  BiosSetVideoMode(0x13);
  FillBytes(0xA000, 0, 320, 4);  // row 0 in colour 4 (42, 0, 0)
  g_level = 0;
  PortOut(0x43, 0x36);
  PortOut(0x40, 74);
  PortOut(0x40, 0);
  SetInterruptVector(0x08, DacHandler);
  BiosWait(0x0001, 0x86A0);                            // 100 ms
  SetInterruptVector(0x08, GetInterruptVector(0x09));  // (null) no more bytes
}

TEST(Headless, RecordsScreenshotsAndTheDacStream) {
  test::TempDir dir;
  host::Options o;
  o.fast = true;
  o.screenshots.push_back({0.05, (dir.path() / "shot.png").string()});
  o.screenshots.push_back({99, (dir.path() / "late.png").string()});
  o.wav_path = (dir.path() / "s.wav").string();
  o.machine.dos_directory = dir.str();
  std::istringstream in;
  std::ostringstream out, messages;
  int code = host::RunHeadless(o, "", [] { TinyShow(); }, {&in, &out, &messages});
  ASSERT_EQ(code, 0) << messages.str();
  int w, h;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPng(dir.path() / "shot.png", w, h, rgb));
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 1200);
  // Row 0 is shown on scan lines 0 and 1: 6 picture lines; then black.
  EXPECT_EQ(rgb[0], (42 << 2) | (42 >> 4));
  EXPECT_EQ(rgb[(5 * 1600 + 1599) * 3], (42 << 2) | (42 >> 4));
  EXPECT_EQ(rgb[(6 * 1600) * 3], 0);
  EXPECT_TRUE(fs::exists(dir.path() / "late.png"));
  EXPECT_NE(messages.str().find("after the end of the run"), std::string::npos);

  std::vector<uint8_t> wav = ReadAll(dir.path() / "s.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(Le16(wav, 22), 1);
  EXPECT_EQ(Le16(wav, 34), 8);
  EXPECT_EQ(Le32(wav, 24), 16124u);  // 1193182 / 74, rounded
  uint32_t bytes = Le32(wav, 40);
  // The BIOS wait of 100 ms lasts 103 RTC steps: 100.586 ms.
  EXPECT_NEAR(double(bytes), 16124 * 0.100586, 2.0);
  for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(wav[44 + i], uint8_t(i)) << i;
}

TEST(Recorder, CardFramesKeepTheirPlaceAcrossAResetGap) {
  test::TempDir dir;
  host::RecorderSettings settings;
  settings.paced = false;
  settings.wav_path = (dir.path() / "gus.wav").string();
  host::Recorder recorder(settings, nullptr);
  ASSERT_TRUE(recorder.Start().ok());
  // Runs of 10 ms at 44.1 kHz ending at 1.01 s and 1.02 s (one after the
  // other), then at 1.06 s: the card was held in reset for 30 ms between.
  constexpr uint64_t kSecond = uint64_t{pc::kPitHz} * pc::kSubticksPerTick;
  const std::vector<int16_t> level(2 * 441, 1000);
  for (uint64_t hundredths : {1, 2, 6}) {
    recorder.OnStereo16(level.data(), 441, 44100, kSecond + hundredths * kSecond / 100);
  }
  ASSERT_TRUE(host::Finish(recorder, pc::Frame{}).ok());

  const std::vector<uint8_t> wav = ReadAll(dir.path() / "gus.wav");
  ASSERT_GE(wav.size(), 44u);
  const uint32_t frames = Le32(wav, 40) / 4;
  ASSERT_EQ(frames, 3 * 441 + 1323u);
  for (uint32_t k = 0; k < frames; ++k) {
    const bool gap = k >= 882 && k < 882 + 1323;
    ASSERT_EQ(static_cast<int16_t>(Le16(wav, 44 + 4 * k)), gap ? 0 : 1000) << k;
  }
}

// A fast headless run in `dir` with every frame written into its folder
// "frames".
host::Options FramesRun(const test::TempDir& dir) {
  host::Options o;
  o.fast = true;
  o.machine.dos_directory = dir.str();
  o.frames_dir = (dir.path() / "frames").string();
  return o;
}

TEST(Headless, WritesEveryFrameAndKeepsEarlierFramesUnlessForced) {
  test::TempDir dir;
  host::Options o = FramesRun(dir);
  std::istringstream in;
  std::ostringstream out, messages;
  ASSERT_EQ(host::RunHeadless(o, "", [] { TinyShow(); }, {&in, &out, &messages}), 0)
      << messages.str();
  // About 0.13 s of run at 70.086 frames a second.
  size_t frames = CountFiles(o.frames_dir);
  EXPECT_GE(frames, 8u);
  EXPECT_LE(frames, 10u);
  int w, h;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPng(fs::path(o.frames_dir) / "frame_000001.png", w, h, rgb));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(host::RunHeadless(o, "", [] { TinyShow(); }, {&in, &out, &messages}),
            host::exit_code::kCannotCreate);
  o.force = true;
  EXPECT_EQ(host::RunHeadless(o, "", [] { TinyShow(); }, {&in, &out, &messages}), 0);
  EXPECT_EQ(CountFiles(o.frames_dir), frames);
}

// A new frames folder and its pictures get the permissions the umask gives,
// as any new folder and file.
TEST(Headless, ANewFramesFolderFollowsTheUmask) {
  const struct {
    mode_t umask;
    fs::perms folder;
    fs::perms files;
  } cases[] = {
      {022, fs::perms(0755), fs::perms(0644)},
      {027, fs::perms(0750), fs::perms(0640)},
      {077, fs::perms(0700), fs::perms(0600)},
  };
  const mode_t before = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    test::TempDir dir;
    const host::Options o = FramesRun(dir);
    std::istringstream in;
    std::ostringstream out, messages;
    umask(c.umask);
    const int code = host::RunHeadless(o, "", [] { TinyShow(); }, {&in, &out, &messages});
    umask(022);
    ASSERT_EQ(code, 0) << messages.str();
    EXPECT_EQ(fs::status(o.frames_dir).permissions(), c.folder);
    EXPECT_EQ(fs::status(fs::path(o.frames_dir) / "frame_000001.png").permissions(), c.files);
  }
  umask(before);
}

// A frames folder that appears while the run writes (another run of the
// program finishing first, or someone's own folder) takes this run's frames
// with --force, in place of its frame pictures and nothing else; without
// --force, or when what appeared is no folder, the run fails and leaves it
// as it was.
TEST(FramesFolder, OneThatAppearsDuringTheRunTakesTheFramesOnlyWithForce) {
  enum class Appears { kOtherRun, kFolderWithOwnFiles, kFile };
  const struct {
    const char* what;
    Appears appears;
    bool force;
    int code;
    std::vector<std::string> left;  // in the frames folder, or the file itself
  } cases[] = {
      {"another run with --force", Appears::kOtherRun, true, 0, {"frame_000001.png"}},
      {"another run",
       Appears::kOtherRun,
       false,
       host::exit_code::kCannotCreate,
       {"frame_000001.png", "frame_000002.png"}},
      {"a folder of one's own with --force",
       Appears::kFolderWithOwnFiles,
       true,
       0,
       {"frame_000001.png", "notes.txt"}},
      {"a folder of one's own",
       Appears::kFolderWithOwnFiles,
       false,
       host::exit_code::kCannotCreate,
       {"frame_000009.png", "notes.txt"}},
      {"a file, with --force", Appears::kFile, true, host::exit_code::kCannotCreate, {}},
  };
  auto write_frames = [](const host::FramesFolder& folder, int count, const std::string& text) {
    for (int n = 1; n <= count; ++n) std::ofstream(folder.PathFor(n)) << text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path frames = dir.path() / "frames";
    host::FramesFolder ours;
    ASSERT_TRUE(ours.Open(frames.string(), c.force).ok());
    write_frames(ours, 1, "ours");
    if (c.appears == Appears::kOtherRun) {
      host::FramesFolder first;
      ASSERT_TRUE(first.Open(frames.string(), c.force).ok());
      write_frames(first, 2, "first");
      ASSERT_TRUE(first.Commit().ok());
    } else if (c.appears == Appears::kFolderWithOwnFiles) {
      fs::create_directory(frames);
      std::ofstream(frames / "notes.txt") << "mine";
      std::ofstream(frames / "frame_000009.png") << "old";
    } else {
      std::ofstream(frames) << "mine";
    }
    const host::Status committed = ours.Commit();
    EXPECT_EQ(committed.code(), c.code) << committed.message();
    if (!committed.ok()) {
      EXPECT_NE(committed.message().find("appeared during the run"), std::string::npos)
          << committed.message();
      EXPECT_EQ(committed.message().find("--force") == std::string::npos, c.force)
          << "only without --force does it say --force would help: " << committed.message();
    }
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"frames"})
        << "no temporary left";
    if (c.appears == Appears::kFile) {
      EXPECT_EQ(test::ReadText(frames), "mine");
      continue;
    }
    std::vector<std::string> left = test::FolderEntries(frames);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    if (c.code == 0) {
      EXPECT_EQ(test::ReadText(frames / "frame_000001.png"), "ours");
    }
    if (c.appears == Appears::kFolderWithOwnFiles) {
      EXPECT_EQ(test::ReadText(frames / "notes.txt"), "mine");
    }
  }
}

TEST(Headless, RefusesToStartWhenAnOutputExists) {
  test::TempDir dir;
  std::ofstream(dir.path() / "s.wav") << "keep";
  host::Options o;
  o.fast = true;
  o.wav_path = (dir.path() / "s.wav").string();
  std::istringstream in;
  std::ostringstream out, messages;
  bool ran = false;
  int code = host::RunHeadless(o, dir.str(), [&] { ran = true; }, {&in, &out, &messages});
  EXPECT_EQ(code, host::exit_code::kCannotCreate);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ReadAll(dir.path() / "s.wav"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  o.wav_path.clear();
  o.machine.dos_directory = (dir.path() / "missing").string();
  EXPECT_EQ(host::RunHeadless(o, "", [] {}, {&in, &out, &messages}), host::exit_code::kNoInput);
}

TEST(Headless, PassesTheProgramsExitCodeOn) {
  host::Options o;
  o.fast = true;
  test::TempDir dir;
  o.machine.dos_directory = dir.str();
  std::istringstream in("abc\n");
  std::ostringstream out, messages;
  EXPECT_EQ(host::RunHeadless(o, "", [] { ConsoleReadInteger(); }, {&in, &out, &messages}), 106);
}

}  // namespace
