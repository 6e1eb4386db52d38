// poemshow --video: the whole show as a browser-playable MP4 whose frames
// and sound lie at their virtual times, and the rules for the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "host/record/captures.h"
#include "host/record/video_recorder.h"
#include "record/process.h"
#include "record/show_run.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"
#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

// About 14.27 ms; its inverse, 125875/1796 or roughly 70.09 frames a second, is the rate the video
// must carry.
constexpr double kFrameS = 1796.0 / 125875.0;  // one VGA frame

bool HaveFfmpeg() {
  return std::system("ffmpeg -version > /dev/null 2>&1") == 0 &&
         std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

std::string Poemshow() {
  return test::BinaryDir() + "/poemshow";
}

// Only prepares the run, so a caller can still set the path or the interruption before starting
// it. The folder is where relative output names land, and the input answers the two menu
// questions.
test::ProgramRun Show(const std::string& folder, std::vector<std::string> args) {
  test::ProgramRun run;
  run.args = {Poemshow(), "--headless", "--fast", "--rtc", test::kFixedRtc};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.folder = folder;
  run.input = "2\n2\n";
  return run;
}

// Callers look only at the output, so a tool that fails shows up as empty or unexpected text in
// their own checks.
test::ProgramResult Tool(std::vector<std::string> args) {
  test::ProgramRun run;
  run.args = std::move(args);
  run.limit = std::chrono::seconds(60);
  return test::RunProgram(run);
}

// "key=value" of ffprobe's flat output for one stream.
std::string Probe(const std::string& file, const std::string& stream, const std::string& key) {
  // With nokey=1 only the bare value is printed: asking v:0 for the width gives "1280" and a line
  // end.
  test::ProgramResult r =
      Tool({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
            "stream=" + key, "-of", "default=noprint_wrappers=1:nokey=1", file});
  // The line end has to go because callers compare the value as an exact string.
  std::string value = r.out;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// A picture decoded and shrunk to 160 x 120 RGB by averaging.
std::string Thumbnail(const std::vector<std::string>& input_args) {
  std::vector<std::string> args = {"/usr/bin/ffmpeg", "-v", "error"};
  // ffmpeg applies options to the file named after them, so the input's own options, such as -ss,
  // must come before the output options below.
  args.insert(args.end(), input_args.begin(), input_args.end());
  // Raw rgb24 has no header: a good decode is exactly 160 * 120 * 3 = 57600 bytes, which can be
  // compared byte by byte.
  for (const char* a : {"-frames:v", "1", "-vf", "scale=160:120:flags=area", "-f", "rawvideo",
                        "-pix_fmt", "rgb24", "-"}) {
    args.push_back(a);
  }
  return Tool(args).out;
}

double MeanDifference(const std::string& a, const std::string& b) {
  // A failed decode gives an empty or short picture; 255, the largest possible mean, makes the
  // caller's limit fail and avoids dividing by zero.
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  // The uint8_t casts matter where char is signed: 0xF0 against 0x10 must count as 224, not as
  // |-16 - 16| = 32.
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / double(a.size());
}

// Both lists are sorted because a folder's order is not fixed. The match is exact, so a leftover
// temporary fails it just as a missing output does.
bool NothingLeftBut(const fs::path& folder, std::vector<std::string> wanted) {
  std::vector<std::string> names = test::FolderEntries(folder);
  std::sort(names.begin(), names.end());
  std::sort(wanted.begin(), wanted.end());
  return names == wanted;
}

TEST(Video, WholeShowAtItsVirtualTimes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  // Must equal the time in the --screenshot option below, or the two thumbnails show different
  // moments.
  const double poem_s = 15.0;  // well inside the poem's 12 s hold
  test::ProgramResult r = test::RunProgram(
      Show(dir.str(), {"--video", "show.mp4", "--screenshot", "15=poem.png", "--timeline"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A time limit that allows for the slower sanitizer builds.
  EXPECT_LT(r.wall_s, 60.0 * test::kSlowdown);
  std::smatch m;
  // The match holds iterators into r.err, which must stay unchanged while m is used. Asserting
  // here keeps std::stod from throwing on an empty capture.
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(([0-9.]+) s  program end)")));
  const double end_s = std::stod(m[1]);
  const std::string video = (dir.path() / "show.mp4").string();

  EXPECT_EQ(Probe(video, "v:0", "codec_name"), "h264");
  EXPECT_EQ(Probe(video, "v:0", "pix_fmt"), "yuv420p");
  EXPECT_EQ(Probe(video, "v:0", "width"), "1280");
  EXPECT_EQ(Probe(video, "v:0", "height"), "960");
  EXPECT_EQ(Probe(video, "v:0", "r_frame_rate"), "125875/1796");
  EXPECT_EQ(Probe(video, "a:0", "codec_name"), "aac");
  // One frame for every VGA frame period of the run, and so its length.
  const double frames = std::stod(Probe(video, "v:0", "nb_frames"));
  // For example, a run of 36 s is 36 * 125875 / 1796 = 2523.1 periods, so 2522 to 2524 frames
  // pass.
  EXPECT_NEAR(frames, std::round(end_s / kFrameS), 1.0);
  EXPECT_NEAR(std::stod(Probe(video, "v:0", "duration")), end_s, kFrameS);
  EXPECT_NEAR(std::stod(Probe(video, "a:0", "duration")), end_s, kFrameS);

  // The poem as the headless screenshot of the same moment shows it.
  const std::string from_video = Thumbnail({"-ss", std::to_string(poem_s), "-i", video});
  const std::string from_shot = Thumbnail({"-i", (dir.path() / "poem.png").string()});
  EXPECT_LT(MeanDifference(from_video, from_shot), 4.0);

  // The sound starts when the first note starts in virtual time.
  const test::ShowRun run = test::RunShowInProcess();
  // The levels are unsigned bytes with silence at 128; the onset is the first one at least 8 steps
  // away from it.
  size_t first = 0;
  while (first < run.levels.size() && std::abs(int(run.levels[first]) - 128) < 8) ++first;
  // A silent run would leave first at the end, and the lookup of its time would read past it.
  ASSERT_LT(first, run.levels.size());
  const double onset_s = double(run.times[first]) / pc::kSubticksPerSecond;
  test::ProgramResult pcm = Tool({"/usr/bin/ffmpeg", "-v", "error", "-i", video, "-vn", "-ac", "1",
                                  "-ar", "48000", "-f", "s16le", "-"});
  // The same 8 steps are 8 * 256 = 2048 in 16-bit samples; the search below accepts half of that,
  // 1024.
  size_t sample = 0;
  const size_t count = pcm.out.size() / 2;
  auto value = [&pcm](size_t i) {
    // The bytes are little-endian. They are widened unsigned so the low one cannot spread its
    // sign, and int16_t then restores the sample's: 00 FC becomes -1024.
    return int(int16_t(uint8_t(pcm.out[2 * i]) | uint8_t(pcm.out[2 * i + 1]) << 8));
  };
  while (sample < count && std::abs(value(sample)) < 8 * 256 / 2) ++sample;
  ASSERT_LT(sample, count);
  // One frame is about 685 samples at 48000 Hz.
  EXPECT_NEAR(double(sample) / 48000, onset_s, kFrameS);
  EXPECT_TRUE(NothingLeftBut(dir.path(), {"show.mp4", "poem.png"}));
}

TEST(Video, FrameIndexIsTheNearestFrameStart) {
  const double subticks_per_frame = pc::kSubticksPerSecond * kFrameS;
  const struct {
    double frames;
    uint64_t index;
  } cases[] = {{0.0, 0}, {0.49, 0}, {0.51, 1}, {0.918, 1}, {1000.2, 1000}, {250000.7, 250001}};
  for (const auto& c : cases) {
    const auto time = static_cast<pc::Subticks>(c.frames * subticks_per_frame);
    EXPECT_EQ(host::VideoRecorder::FrameIndexAt(time), c.index) << c.frames;
  }
}

TEST(Video, FileRules) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const fs::path video = dir.path() / "show.mp4";

  // An existing file is kept, and nothing runs.
  std::ofstream(video) << "mine";
  test::ProgramResult exists = test::RunProgram(Show(dir.str(), {"--video", "show.mp4"}));
  EXPECT_EQ(exists.exit_code, 73) << exists.err;
  EXPECT_EQ(test::ReadText(video), "mine");
  // The cases share this folder, so the old file must go or the later runs would be refused for it
  // too.
  fs::remove(video);

  // A folder that does not exist.
  test::ProgramResult missing = test::RunProgram(Show(dir.str(), {"--video", "no/show.mp4"}));
  EXPECT_EQ(missing.exit_code, 73) << missing.err;

  // No ffmpeg on PATH: a clear message, before the show starts.
  test::ProgramRun no_ffmpeg = Show(dir.str(), {"--video", "show.mp4"});
  // This folder is never created, so the search finds nothing; poemshow itself is started by its
  // full path.
  no_ffmpeg.path = (dir.path() / "empty-bin").string();
  test::ProgramResult absent = test::RunProgram(no_ffmpeg);
  EXPECT_EQ(absent.exit_code, host::exit_code::kToolMissing);
  EXPECT_NE(absent.err.find("ffmpeg"), std::string::npos) << absent.err;
  EXPECT_EQ(absent.err.find("Choose"), std::string::npos);

  // An ffmpeg that fails: its exit is reported, no file is left.
  fs::create_directory(dir.path() / "bin");
  const fs::path fake = dir.path() / "bin" / "ffmpeg";
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // is run.
  std::ofstream(fake) << "#!/bin/sh\necho 'broken encoder' >&2\nexit 3\n";
  fs::permissions(fake, fs::perms::owner_all);
  test::ProgramRun broken = Show(dir.str(), {"--video", "show.mp4"});
  // The fake's folder comes first so that it wins over an installed ffmpeg.
  broken.path = (dir.path() / "bin").string() + ":/usr/bin:/bin";
  test::ProgramResult failed = test::RunProgram(broken);
  EXPECT_EQ(failed.exit_code, host::exit_code::kToolFailed);
  EXPECT_NE(failed.err.find("exit status 3"), std::string::npos) << failed.err;

  // --video-size and --video-quality reach the encoder.
  const fs::path told = dir.path() / "told.txt";
  // Rewriting the existing file keeps its execute permission, so it is not set again.
  std::ofstream(fake) << "#!/bin/sh\necho \"$@\" > '" << told.string() << "'\nexit 3\n";
  test::ProgramRun shaped =
      Show(dir.str(), {"--video", "show.mp4", "--video-size", "640x480", "--video-quality", "low"});
  shaped.path = broken.path;
  EXPECT_EQ(test::RunProgram(shaped).exit_code, host::exit_code::kToolFailed);
  const std::string args = test::ReadText(told);
  EXPECT_NE(args.find("scale=640:480:"), std::string::npos) << args;
  // The space after 28 keeps a longer number such as 280 from matching.
  EXPECT_NE(args.find("-crf 28 "), std::string::npos) << args;
  fs::remove(told);

  // Stopped by a signal halfway: no file, no pieces.
  test::ProgramRun stopped = Show(dir.str(), {"--video", "show.mp4"});
  stopped.interrupt_after = std::chrono::milliseconds(1500);
  test::ProgramResult interrupted = test::RunProgram(stopped);
  // 130 is 128 + 2, the usual code for an end by SIGINT.
  EXPECT_EQ(interrupted.exit_code, 130) << interrupted.err;
  EXPECT_LT(interrupted.wall_s, 10.0);
  // Also catches anything the earlier failing runs left, since they used the same folder.
  EXPECT_TRUE(NothingLeftBut(dir.path(), {"bin"}));
}

// Whether this machine lets a test mount a small tmpfs of its own (in a user
// and mount namespace): the truest full disk.
bool CanMountTmpfs() {
  static const bool can =
      std::system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /tmp' >/dev/null 2>&1") == 0;
  return can;
}

// The encoder's own file meets the limit or the full disk first (the sound
// track, ours, grows far more slowly; in a slow build it may still be the
// first on the disk): a write failure of the recording with its reason, not
// an encoder failure, and nothing left.
TEST(Video, AFullDiskOrTheSizeLimitUnderTheEncoderIsAWriteFailure) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* what;
    std::string setup;  // shell lines before the run, in its folder
    bool needs_tmpfs;
    const char* reason;
  } cases[] = {
      // 3 MB: the picture passes it within the first seconds of the plasma,
      // the sound track only after 16 s.
      {"the file size limit", "trap '' XFSZ; ulimit -f 6000", false, "File too large"},
      {"a full disk", "mount -t tmpfs -o size=3m tmpfs . && cd \"$PWD\"", true,
       "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_tmpfs && !CanMountTmpfs()) {
      std::cout << "skipped: this machine does not let the test mount a tmpfs\n";
      continue;
    }
    test::TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    test::ProgramRun run = Show(work.string(), {"--video", "out.mp4"});
    // What the run leaves is listed inside the shell: a tmpfs ends with it.
    const std::string script =
        c.setup + " || exit 99\n\"$@\"\ncode=$?\nls -A > ../left.txt\nexit $code";
    std::vector<std::string> shell = {"/bin/sh", "-c", script, "sh"};
    if (c.needs_tmpfs) shell.insert(shell.begin(), {"/usr/bin/unshare", "-rm"});
    run.args.insert(run.args.begin(), shell.begin(), shell.end());
    const test::ProgramResult r = test::RunProgram(run);
    EXPECT_EQ(r.exit_code, host::exit_code::kWriteFailed) << r.err;
    EXPECT_NE(r.err.find("writing \"out.mp4\" failed: " + std::string(c.reason)), std::string::npos)
        << r.err;
    EXPECT_EQ(test::ReadText(dir.path() / "left.txt"), "") << r.err;
  }
}

TEST(Video, StuckEncoderIsGivenUp) {
  // An "ffmpeg" that never reads: the run goes on once the stall limit has
  // passed, and the recording ends with a clear error and no file.
  test::TempDir dir;
  const fs::path fake = dir.path() / "stuck-ffmpeg";
  // With exec the sleep takes over the shell's process, so ending that process leaves no separate
  // sleep behind.
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(fake, fs::perms::owner_all);
  host::VideoSettings settings;
  settings.path = (dir.path() / "show.mp4").string();
  settings.ffmpeg = fake.string();
  settings.stall_limit = std::chrono::milliseconds(200);
  host::VideoRecorder video(settings);
  ASSERT_TRUE(video.Start().ok());
  const auto start = std::chrono::steady_clock::now();
  pc::Frame frame;
  frame.rgb.assign(size_t{pc::Frame::kGraphicsWidth} * pc::Frame::kHeight * 3, 0x55);
  const double subticks_per_frame = pc::kSubticksPerSecond * kFrameS;
  for (int i = 1; i <= 200; ++i) {
    frame.time = static_cast<pc::Subticks>(i * subticks_per_frame);
    // Makes every picture differ from the one before; 200 still fits in a byte.
    frame.rgb[0] = static_cast<uint8_t>(i);
    video.OnFrame(frame);
  }
  const host::Status finished = host::Finish(video, frame);
  EXPECT_EQ(finished.code(), host::exit_code::kToolFailed);
  EXPECT_NE(finished.message().find("stopped taking frames"), std::string::npos)
      << finished.message();
  // Well below the fake's 30 s sleep, so a recorder that waited for it to exit by itself would
  // fail here.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_TRUE(NothingLeftBut(dir.path(), {"stuck-ffmpeg"}));
}

}  // namespace
