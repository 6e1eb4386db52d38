// --frames in the background: every frame's file holds that frame's picture,
// encoded as on its own, in the frames' order whatever the helpers do; a
// failed write ends the writing with its reason and leaves nothing.
#include "host/record/frames_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/media/png_writer.h"
#include "record/process.h"
#include "support/mod_builder.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

// A small picture of its own for each letter; 'w' is a wide one with the
// same number of bytes as 'a' (a frame of another shape is another picture).
pc::Frame FrameOf(char letter) {
  pc::Frame frame;
  frame.width = letter == 'w' ? 24 : 8;
  frame.height = letter == 'w' ? 2 : 6;
  frame.rgb.resize(frame.bytes());
  for (size_t i = 0; i < frame.rgb.size(); ++i) {
    frame.rgb[i] = static_cast<uint8_t>(letter == 'w' ? 'a' * 7 + i : letter * 7 + i * (i % 5));
  }
  return frame;
}

// What the encoder makes of `frame` written to a file on its own.
std::string EncodedAlone(const pc::Frame& frame, const fs::path& scratch) {
  const fs::path path = scratch / "alone.png";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  EXPECT_TRUE(host::EncodePng(file, "alone", frame.width, frame.height, frame.rgb, true).ok());
  std::fclose(file);
  return test::ReadText(path);
}

std::string Letters(size_t count, const std::string& pattern) {
  std::string s;
  while (s.size() < count) s += pattern;
  return s.substr(0, count);
}

TEST(FramesWriter, EachFileIsItsFramesPictureInOrder) {
  const struct {
    const char* what;
    std::string frames;  // one letter a frame
    int helpers;
  } cases[] = {
      {"held screens between changes", "aabacccbw", 4},
      {"one helper", "aabacccbw", 1},
      {"a single frame", "a", 3},
      {"all alike", "bbbbbbbbbbbb", 2},
      // More new pictures than may wait at once: the machine waits for room.
      {"every frame new", Letters(60, "abcdefghijklmnopqrstuvwxy"), 2},
      {"long runs of held screens", Letters(40, "aaaaaaaaaabbbbbbbbbbcccccccccc"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path out = dir.path() / "frames";
    host::FramesWriter writer(c.helpers);
    ASSERT_TRUE(writer.Open(out.string(), false).ok());
    for (char letter : c.frames) writer.Add(FrameOf(letter));
    ASSERT_TRUE(writer.Finish().ok());
    ASSERT_TRUE(writer.Commit().ok());
    EXPECT_EQ(test::FolderEntries(out).size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const pc::Frame frame = FrameOf(c.frames[i]);
      const fs::path file = out / host::FramesFolder::Name(i + 1);
      int width = 0;
      int height = 0;
      std::vector<uint8_t> rgb;
      ASSERT_TRUE(test::ReadPng(file, width, height, rgb)) << file;
      EXPECT_EQ(width, frame.width) << file;
      EXPECT_EQ(height, frame.height) << file;
      EXPECT_EQ(rgb, frame.rgb) << file;
      EXPECT_EQ(test::ReadText(file), EncodedAlone(frame, dir.path())) << file;
    }
  }
}

// Files may not grow past a few hundred bytes meanwhile (SIGXFSZ ignored, as
// the programs do, so the write fails as on a full disk).
class SmallFileLimit {
 public:
  explicit SmallFileLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_signal_);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit small = previous_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    sigaction(SIGXFSZ, &previous_signal_, nullptr);
  }
  SmallFileLimit(const SmallFileLimit&) = delete;
  SmallFileLimit& operator=(const SmallFileLimit&) = delete;

 private:
  rlimit previous_{};
  struct sigaction previous_signal_ {};
};

TEST(FramesWriter, AFailedWriteEndsTheWritingWithItsReasonAndLeavesNothing) {
  test::TempDir dir;
  const fs::path out = dir.path() / "frames";
  // A picture whose file cannot be made small: noise.
  pc::Frame big;
  big.width = 64;
  big.height = 64;
  big.rgb.resize(big.bytes());
  uint32_t seed = 12345;
  for (uint8_t& b : big.rgb) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  host::FramesWriter writer(3);
  ASSERT_TRUE(writer.Open(out.string(), false).ok());
  {
    SmallFileLimit limit(4096);
    writer.Add(FrameOf('a'));
    writer.Add(FrameOf('a'));
    writer.Add(big);
    // Frames after the failure are taken without a wait and dropped.
    for (int i = 0; i < 50; ++i) writer.Add(FrameOf(i % 2 ? 'b' : 'c'));
    const host::Status finished = writer.Finish();
    EXPECT_EQ(finished.code(), host::exit_code::kWriteFailed) << finished.message();
    EXPECT_NE(finished.message().find("frame 3 into \"" + out.string() + "\""), std::string::npos)
        << finished.message();
    EXPECT_NE(finished.message().find("File too large"), std::string::npos) << finished.message();
    EXPECT_EQ(writer.failure().code(), host::exit_code::kWriteFailed);
  }
  writer.Abort();
  EXPECT_TRUE(test::FolderEntries(dir.path()).empty());
}

TEST(FramesWriter, AbortMidwayLeavesNothing) {
  test::TempDir dir;
  const fs::path out = dir.path() / "frames";
  {
    host::FramesWriter writer(2);
    ASSERT_TRUE(writer.Open(out.string(), false).ok());
    for (char letter : Letters(30, "abcabcw")) writer.Add(FrameOf(letter));
    writer.Abort();
    EXPECT_TRUE(test::FolderEntries(dir.path()).empty());
    // And again, ended by its destructor.
    ASSERT_TRUE(writer.Open(out.string(), false).ok());
    for (char letter : Letters(30, "ab")) writer.Add(FrameOf(letter));
  }
  EXPECT_TRUE(test::FolderEntries(dir.path()).empty());

  // From another thread, while the machine's thread goes on adding frames
  // (a front-end that gives up on it): the frames after it are dropped.
  host::FramesWriter writer(2);
  ASSERT_TRUE(writer.Open(out.string(), false).ok());
  std::atomic<int> added{0};
  std::thread machine([&] {
    for (char letter : Letters(400, "abcdefgw")) {
      writer.Add(FrameOf(letter));
      ++added;
    }
  });
  while (added < 20) std::this_thread::yield();
  writer.Abort();
  machine.join();
  EXPECT_TRUE(test::FolderEntries(dir.path()).empty());
}

}  // namespace
