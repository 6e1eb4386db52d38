// From the card's sound to the WAV file's bytes: which samples belong to the
// render, and how they are written (the card's own bytes and frames, or
// resampled), to a file or to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "apps/modrender/output.h"
#include "host/media/resampler.h"
#include "lib/poemplay/capture.h"
#include "lib/poemplay/encoder.h"
#include "pc/device.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

// Keeps what it is given: each level stands for the time it was made at in
// these tests, each frame's left value likewise.
class Taken : public poemplay::SampleConsumer {
 public:
  void Begin(uint32_t rate_hz, std::optional<uint64_t> samples) override {
    begun_rate_hz = rate_hz;
    length = samples;
  }
  void TakeLevels(const uint8_t* levels, size_t count) override {
    for (size_t i = 0; i < count; ++i) times.push_back(levels[i]);
  }
  void TakeFrames(const int16_t* frames, size_t frame_count) override {
    for (size_t i = 0; i < frame_count; ++i) times.push_back(static_cast<uint64_t>(frames[2 * i]));
  }
  std::vector<uint64_t> times;
  uint32_t begun_rate_hz = 0;
  std::optional<uint64_t> length;
};

// The levels reach the capture as a card gives them, through the machine's
// line (which puts them on the capture's tape while it has room), or by
// calls straight to it; both ways keep the same levels.
class SoundCaptureDelivery : public ::testing::TestWithParam<bool> {
 protected:
  void Deliver(poemplay::SoundCapture& capture, pc::Subticks time, uint8_t level) {
    if (GetParam()) {
      if (!connected_) line_.Connect(&capture);
      connected_ = true;
      line_.OnLevel8(time, level);
    } else {
      capture.OnLevel8(time, level);
    }
  }

 private:
  pc::AudioLine line_;
  bool connected_ = false;
};

TEST_P(SoundCaptureDelivery, KeepsWhatLiesBetweenTheStartAndTheEnd) {
  Taken taken;
  poemplay::SoundCapture capture(&taken);
  Deliver(capture, 5, 5);  // before the render starts
  capture.SetStart(10);
  for (uint8_t t : {9, 10, 11, 12}) Deliver(capture, t, t);
  capture.Commit(12);
  EXPECT_EQ(taken.times, (std::vector<uint64_t>{10, 11})) << "only what lies before the tick";
  capture.SetEnd(14);
  EXPECT_EQ(taken.times, (std::vector<uint64_t>{10, 11, 12}));
  // The card may deliver sound from before the end after it.
  Deliver(capture, 13, 13);
  Deliver(capture, 14, 14);
  EXPECT_EQ(taken.times, (std::vector<uint64_t>{10, 11, 12, 13}));
  EXPECT_FALSE(taken.length.has_value());
}

TEST_P(SoundCaptureDelivery, HoldsMoreLevelsThanItsStoreFirstHadRoomFor) {
  Taken taken;
  poemplay::SoundCapture capture(&taken);
  capture.SetStart(0);
  constexpr int kLevels = 20000;  // the store grows from 4096 on the way
  for (int t = 0; t < kLevels; ++t) Deliver(capture, pc::Subticks(t), uint8_t(t));
  capture.Commit(kLevels - 1);
  ASSERT_EQ(taken.times.size(), size_t{kLevels - 1});
  for (int t = 0; t < kLevels - 1; ++t) ASSERT_EQ(taken.times[size_t(t)], uint64_t(uint8_t(t)));
}

INSTANTIATE_TEST_SUITE_P(ThroughTheLineOrStraight, SoundCaptureDelivery, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Line" : "Straight";
                         });

TEST(SoundCapture, TimesACardsFramesBackFromTheEndOfTheirRun) {
  Taken taken;
  poemplay::SoundCapture capture(&taken);
  // One frame per PIT tick; each frame's left value is its tick.
  const pc::Subticks period = pc::kSubticksPerTick;
  auto run = [&](int first, int count) {
    std::vector<int16_t> frames;
    for (int t = first; t < first + count; ++t) frames.insert(frames.end(), {int16_t(t), 0});
    capture.OnStereo16(frames.data(), static_cast<size_t>(count), pc::kPitHz,
                       static_cast<pc::Subticks>(first + count) * period);
  };
  run(0, 4);  // before the start: only its rate counts
  capture.SetStart(5 * period);
  run(4, 3);   // ticks 4, 5, 6: 4 is before the start
  run(7, 10);  // 7 .. 16
  capture.Commit(9 * period);
  EXPECT_EQ(taken.times, (std::vector<uint64_t>{5, 6, 7, 8}));
  capture.SetEnd(12 * period);
  EXPECT_EQ(taken.times, (std::vector<uint64_t>{5, 6, 7, 8, 9, 10, 11}));
  run(17, 2);  // after the end
  EXPECT_EQ(taken.times.size(), 7u);
  EXPECT_EQ(capture.stereo_rate_hz(), pc::kPitHz);
  EXPECT_EQ(taken.begun_rate_hz, pc::kPitHz);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples written for `levels` (8-bit) or `frames` (stereo) through the
// encoder, to a file or to a stand-in for standard output, resampled with
// `helpers` threads.
std::vector<uint8_t> Encoded(const std::vector<uint8_t>& levels, const std::vector<int16_t>& frames,
                             uint32_t rate_hz, double source_rate_hz, bool to_stdout,
                             unsigned helpers = 0) {
  test::TempDir dir;
  const fs::path path = dir.path() / "out.wav";
  std::FILE* stdout_file = std::fopen((dir.path() / "stdout").c_str(), "wb");
  modrender::SoundOutput sound;
  EXPECT_TRUE(
      sound.Open(to_stdout ? "-" : path.string(), modrender::FileFormat::kWav, fileno(stdout_file))
          .ok());
  const bool level8 = frames.empty();
  poemplay::Encoder encoder(sound, level8, rate_hz, helpers);
  encoder.Configure(source_rate_hz);
  encoder.Begin(level8 ? 0 : 1000, std::nullopt);
  if (level8) {
    encoder.TakeLevels(levels.data(), levels.size());
  } else {
    encoder.TakeFrames(frames.data(), frames.size() / 2);
  }
  encoder.Finish();
  const host::Status finished = sound.Finish(false);
  EXPECT_TRUE(finished.ok()) << finished.message();
  std::fclose(stdout_file);
  std::vector<uint8_t> file = ReadAll(to_stdout ? dir.path() / "stdout" : path);
  EXPECT_GE(file.size(), 44u);
  file.erase(file.begin(), file.begin() + 44);
  return file;
}

TEST(Encoder, WritesTheCardsOwnSamplesOrResamplesThem) {
  const std::vector<uint8_t> levels = {0x80, 0x7F, 0xFF};
  const std::vector<int16_t> frames = {-2, 300, 0x1234, -32768};
  for (bool to_stdout : {false, true}) {
    SCOPED_TRACE(to_stdout ? "standard output" : "file");
    EXPECT_EQ(Encoded(levels, {}, 0, 1000, to_stdout), (std::vector<uint8_t>{0x80, 0x7F, 0xFF}));
    EXPECT_EQ(Encoded({}, frames, 0, 1000, to_stdout),
              (std::vector<uint8_t>{0xFE, 0xFF, 0x2C, 0x01, 0x34, 0x12, 0x00, 0x80}));
  }
  // Resampled: 16-bit, as long as the input at the new rate.
  EXPECT_EQ(Encoded(std::vector<uint8_t>(1000, 0x80), {}, 8000, 1000, false).size(), 2u * 8000);
  EXPECT_EQ(Encoded({}, std::vector<int16_t>(2000, 0), 8000, 1000, true).size(), 4u * 8000);
}

TEST(Encoder, RoundsResampledSamplesAsLrintDoes) {
  // Levels over the whole range, loud enough to clip after the low-pass.
  std::vector<uint8_t> levels(20000);
  uint32_t noise = 1;
  for (uint8_t& level : levels) {
    noise = noise * 1103515245u + 12345u;
    level = static_cast<uint8_t>(noise >> 24);
  }
  const double source_hz = 16124.081081081081;
  const std::vector<uint8_t> encoded = Encoded(levels, {}, 22050, source_hz, false);
  EXPECT_EQ(Encoded(levels, {}, 22050, source_hz, false, 2), encoded) << "with helpers";
  // The same samples through the resampler, clamped and rounded by lrint in
  // the default rounding mode.
  host::Resampler r;
  r.Configure(source_hz, 22050, 1);
  std::vector<float> in;
  for (uint8_t level : levels) in.push_back(static_cast<float>(level - 128) / 128.0f);
  r.Push(in.data(), in.size());
  r.PushSilence(static_cast<size_t>(r.half_width()) + 2);
  std::vector<float> out(encoded.size() / 2);
  ASSERT_EQ(r.Pull(out.data(), out.size()), out.size());
  size_t clipped = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const float v = std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f);
    clipped += v == -32768.0f || v == 32767.0f;
    const auto expected = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v)));
    ASSERT_EQ(encoded[2 * i] | encoded[2 * i + 1] << 8, expected) << "sample " << i;
  }
  EXPECT_GT(clipped, 0u) << "the clamp was not tried";
}

TEST(Encoder, ResamplesToTheSameSamplesWithHelpers) {
  // Several of the helpers' blocks of input, and a rest.
  std::vector<int16_t> frames(2 * 150001);
  uint32_t noise = 7;
  for (int16_t& v : frames) {
    noise = noise * 1664525u + 1013904223u;
    v = static_cast<int16_t>(noise >> 16);
  }
  const std::vector<uint8_t> alone = Encoded({}, frames, 48000, 44100, false);
  ASSERT_EQ(alone.size(), 4u * 163266);
  for (unsigned helpers : {1u, 3u}) {
    EXPECT_EQ(Encoded({}, frames, 48000, 44100, false, helpers), alone) << helpers << " helpers";
  }
  EXPECT_EQ(Encoded({}, frames, 48000, 44100, true, 3), alone) << "to standard output";
}

TEST(SoundOutput, KeepsTheCauseOfAFailure) {
  test::TempDir dir;
  const modrender::SoundFormat mono8{1, 8, 8000};
  modrender::SoundOutput missing;
  const host::Status opened =
      missing.Open((dir.path() / "no" / "x.wav").string(), modrender::FileFormat::kWav, -1);
  EXPECT_EQ(opened.code(), host::exit_code::kCannotCreate);
  EXPECT_FALSE(opened.message().empty());

  const fs::path late = dir.path() / "late.wav";
  modrender::SoundOutput sound;
  ASSERT_TRUE(sound.Open(late.string(), modrender::FileFormat::kWav, -1).ok());
  sound.Begin(mono8, std::nullopt);
  std::ofstream(late) << "theirs";
  EXPECT_EQ(sound.Finish(false).code(), host::exit_code::kCannotCreate);

  modrender::SoundOutput closed;
  ASSERT_TRUE(closed.Open("-", modrender::FileFormat::kWav, -1).ok());
  closed.Begin(mono8, std::nullopt);
  closed.Append("ab", 2);
  EXPECT_EQ(closed.Finish(false).code(), host::exit_code::kWriteFailed);
}

}  // namespace
