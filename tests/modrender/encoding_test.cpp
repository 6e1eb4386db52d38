// From the card's sound to the WAV file's bytes: which samples belong to the
// render, and how they are written (the card's own bytes and frames, or
// resampled), to a file or to standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/mod_builder.h"
#include "tools/modrender/capture.h"
#include "tools/modrender/encoder.h"
#include "tools/modrender/output.h"

namespace {

namespace fs = std::filesystem;

class Taken : public modrender::SampleConsumer {
 public:
  void Take(const modrender::CardSample* samples, size_t count) override {
    for (size_t i = 0; i < count; ++i) times.push_back(samples[i].time);
  }
  std::vector<pc::Subticks> times;
};

TEST(SoundCapture, KeepsWhatLiesBetweenTheStartAndTheEnd) {
  Taken taken;
  modrender::SoundCapture capture(&taken);
  capture.OnLevel8(5, 0x80);  // before the render starts
  capture.SetStart(10);
  for (pc::Subticks t : {9, 10, 11, 12}) capture.OnLevel8(t, 0x80);
  capture.Commit(12);
  EXPECT_EQ(taken.times, (std::vector<pc::Subticks>{10, 11})) << "only what lies before the tick";
  capture.SetEnd(14);
  EXPECT_EQ(taken.times, (std::vector<pc::Subticks>{10, 11, 12}));
  // The card may deliver sound from before the end after it.
  capture.OnLevel8(13, 0x80);
  capture.OnLevel8(14, 0x80);
  EXPECT_EQ(taken.times, (std::vector<pc::Subticks>{10, 11, 12, 13}));
}

TEST(SoundCapture, TimesACardsFramesBackFromTheEndOfTheirRun) {
  Taken taken;
  modrender::SoundCapture capture(&taken);
  capture.SetStart(0);
  const int16_t frames[] = {1, 2, 3, 4, 5, 6};
  // One frame per PIT tick: the run's three frames end at tick 10.
  const pc::Subticks period = pc::kSubticksPerTick;
  capture.OnStereo16(frames, 3, pc::kPitHz, 10 * period);
  capture.SetEnd(20 * period);
  EXPECT_EQ(taken.times, (std::vector<pc::Subticks>{7 * period, 8 * period, 9 * period}));
  EXPECT_EQ(capture.stereo_rate_hz(), pc::kPitHz);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples written for `samples` through the encoder, to a file or to a
// stand-in for standard output.
std::vector<uint8_t> Encoded(const std::vector<modrender::CardSample>& samples, bool level8,
                             uint32_t rate_hz, double source_rate_hz, bool to_stdout) {
  test::TempDir dir;
  const fs::path path = dir.path() / "out.wav";
  std::FILE* stdout_file = std::fopen((dir.path() / "stdout").c_str(), "wb");
  modrender::WavOutput wav;
  EXPECT_TRUE(wav.Open(to_stdout ? "-" : path.string(), fileno(stdout_file)).ok());
  modrender::Encoder encoder(wav, level8, rate_hz);
  encoder.Configure(source_rate_hz);
  encoder.Take(samples.data(), samples.size());
  encoder.Finish();
  const host::Status finished = wav.Finish(static_cast<uint16_t>(encoder.channels()),
                                           encoder.bits(), rate_hz ? rate_hz : 1000, false);
  EXPECT_TRUE(finished.ok()) << finished.message();
  std::fclose(stdout_file);
  std::vector<uint8_t> file = ReadAll(to_stdout ? dir.path() / "stdout" : path);
  EXPECT_GE(file.size(), 44u);
  file.erase(file.begin(), file.begin() + 44);
  return file;
}

TEST(Encoder, WritesTheCardsOwnSamplesOrResamplesThem) {
  const std::vector<modrender::CardSample> levels = {
      {0, 0x80, 0x80}, {1, 0x7F, 0x7F}, {2, 0xFF, 0xFF}};
  const std::vector<modrender::CardSample> frames = {{0, -2, 300}, {1, 0x1234, -32768}};
  for (bool to_stdout : {false, true}) {
    SCOPED_TRACE(to_stdout ? "standard output" : "file");
    EXPECT_EQ(Encoded(levels, true, 0, 1000, to_stdout), (std::vector<uint8_t>{0x80, 0x7F, 0xFF}));
    EXPECT_EQ(Encoded(frames, false, 0, 1000, to_stdout),
              (std::vector<uint8_t>{0xFE, 0xFF, 0x2C, 0x01, 0x34, 0x12, 0x00, 0x80}));
  }
  // Resampled: 16-bit, as long as the input at the new rate.
  std::vector<modrender::CardSample> second(1000, {0, 0x80, 0x80});
  EXPECT_EQ(Encoded(second, true, 8000, 1000, false).size(), 2u * 8000);
  EXPECT_EQ(Encoded(second, false, 8000, 1000, true).size(), 4u * 8000);
}

TEST(WavOutput, KeepsTheCauseOfAFailure) {
  test::TempDir dir;
  modrender::WavOutput missing;
  const host::Status opened = missing.Open((dir.path() / "no" / "x.wav").string(), -1);
  EXPECT_EQ(opened.code(), host::exit_code::kCannotCreate);
  EXPECT_FALSE(opened.message().empty());

  const fs::path late = dir.path() / "late.wav";
  modrender::WavOutput wav;
  ASSERT_TRUE(wav.Open(late.string(), -1).ok());
  std::ofstream(late) << "theirs";
  EXPECT_EQ(wav.Finish(1, 8, 8000, false).code(), host::exit_code::kCannotCreate);

  modrender::WavOutput closed;
  ASSERT_TRUE(closed.Open("-", -1).ok());
  EXPECT_TRUE(closed.Append("ab", 2));
  EXPECT_EQ(closed.Finish(1, 8, 8000, false).code(), host::exit_code::kWriteFailed);
}

}  // namespace
