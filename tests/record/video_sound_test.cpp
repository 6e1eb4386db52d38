// The video's sound track places what the cards play at its virtual time.
#include "host/record/video_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "record/process.h"
#include "record/show_run.h"
#include "support/mod_builder.h"

namespace {

constexpr pc::Subticks kSecond = pc::Subticks{1193182} * 256;

std::vector<int16_t> Left(const test::WavFile& w) {
  std::vector<int16_t> left;
  for (size_t i = 0; i + 3 < w.data.size(); i += 4) {
    left.push_back(static_cast<int16_t>(w.data[i] | w.data[i + 1] << 8));
  }
  return left;
}

// First sample at or above `level`.
size_t FirstAbove(const std::vector<int16_t>& samples, int level) {
  size_t i = 0;
  while (i < samples.size() && samples[i] < level) ++i;
  return i;
}

TEST(VideoSound, EachCardIsHeardAtItsVirtualTime) {
  test::TempDir dir;
  const std::string dac_path = (dir.path() / "dac.wav").string();
  const std::string card_path = (dir.path() / "card.wav").string();
  // The DAC steps from silence to full at 1 s and back at 1.5 s.
  host::VideoSound dac;
  ASSERT_TRUE(dac.Open(dac_path).ok());
  dac.OnLevel8(kSecond, 0xFF);
  dac.SyncTo(kSecond + kSecond / 4);
  dac.OnLevel8(kSecond + kSecond / 2, 0x80);
  ASSERT_TRUE(dac.Finish(2 * kSecond).ok());

  // The GF1 plays a run of 44100 Hz frames from 0.5 s, half a second of
  // silence then full level.
  host::VideoSound card;
  ASSERT_TRUE(card.Open(card_path).ok());
  std::vector<int16_t> frames(2 * 44100, 0);
  for (size_t i = 22050; i < 44100; ++i) frames[2 * i] = frames[2 * i + 1] = 20000;
  card.OnStereo16(frames.data(), 22050, 44100, kSecond);  // 0.5 s .. 1 s
  card.OnStereo16(frames.data() + 2 * 22050, 22050, 44100, kSecond + kSecond / 2);
  ASSERT_TRUE(card.Finish(2 * kSecond).ok());
  EXPECT_EQ(dac.late_frames() + card.late_frames(), 0u);

  const test::WavFile d = test::ParseWav(test::ReadText(dac_path));
  const test::WavFile c = test::ParseWav(test::ReadText(card_path));
  ASSERT_TRUE(d.ok && c.ok);
  EXPECT_EQ(d.rate_hz, 48000u);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.data.size(), 2u * 48000 * 4);  // exactly up to the end
  EXPECT_EQ(c.data.size(), 2u * 48000 * 4);
  // A quarter of the way up: the DAC's output filter delays its edge by well
  // under a millisecond; the card's band-limited edge is centred on its time.
  const std::vector<int16_t> dl = Left(d);
  const std::vector<int16_t> cl = Left(c);
  EXPECT_NEAR(double(FirstAbove(dl, 8000)), 48000.0, 8.0);
  EXPECT_NEAR(double(FirstAbove(cl, 10000)), 48000.0, 2.0);
  EXPECT_LT(std::abs(int(dl[47000])), 200);
  EXPECT_LT(std::abs(int(cl[47000])), 200);
  EXPECT_GT(dl[48096], 20000);  // 2 ms on: the AC coupling has barely begun to pull it back
  EXPECT_GT(cl[60000], 18000);
}

}  // namespace
