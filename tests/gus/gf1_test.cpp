// The GF1 device on its own: a clock the test moves by hand and a sink that
// keeps every frame.
#include "pc/gf1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint16_t kBase = 0x240;
constexpr uint64_t kSecond = uint64_t(pc::kPitHz) * pc::kSubticksPerTick;

struct ManualClock : pc::Clock {
  void Set(pc::Subticks t) { now_ = t; }
};

struct FrameRecorder : pc::AudioSink {
  std::vector<int16_t> frames;  // interleaved left, right
  std::vector<uint32_t> rates;
  std::vector<pc::Subticks> end_times;
  void OnStereo16(const int16_t* data, size_t count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    frames.insert(frames.end(), data, data + 2 * count);
    rates.push_back(rate_hz);
    end_times.push_back(end_time);
  }
  size_t count() const { return frames.size() / 2; }
  int16_t left(size_t k) const { return frames[2 * k]; }
  int16_t right(size_t k) const { return frames[2 * k + 1]; }
};

// A card with its register interface spelled out as port writes.
struct Card {
  explicit Card(uint32_t kib = 1024) : gf1({clock, Line()}, pc::Gf1Config{true, kBase, kib}) {}
  ManualClock clock;
  FrameRecorder sink;
  pc::AudioLine line;
  pc::Gf1 gf1;

  pc::AudioLine& Line() {
    line.Connect(&sink);
    return line;
  }

  void Voice(uint8_t v) { gf1.Out(kBase + 0x102, v); }
  void Byte(uint8_t reg, uint8_t value) {
    gf1.Out(kBase + 0x103, reg);
    gf1.Out(kBase + 0x105, value);
  }
  void Word(uint8_t reg, uint16_t value) {
    gf1.Out(kBase + 0x103, reg);
    gf1.OutWord(kBase + 0x104, value);
  }
  void Address(uint8_t reg, uint32_t address) {
    Word(reg, static_cast<uint16_t>(address >> 7));
    Word(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>(address << 9));
  }
  void Poke(uint32_t address, uint8_t value) {
    Word(0x43, static_cast<uint16_t>(address & 0xFFFF));
    Byte(0x44, static_cast<uint8_t>(address >> 16));
    gf1.Out(kBase + 0x107, value);
  }
  uint8_t Peek(uint32_t address) {
    Word(0x43, static_cast<uint16_t>(address & 0xFFFF));
    Byte(0x44, static_cast<uint8_t>(address >> 16));
    return gf1.In(kBase + 0x107);
  }
  // Moves the clock to the instant of output frame n (counted from time 0,
  // where the card was started) and hands frames 0..n-1 to the sink; a write
  // made now applies from frame n on.
  void RunFrames(uint64_t n) {
    const uint64_t rate = gf1.output_rate_hz();
    clock.Set(n / rate * kSecond + (n % rate) * kSecond / rate);
    gf1.CatchUp();
  }
  // Voice v on the bytes start..end, at one byte per output frame, full
  // volume, panned hard left, playing with `control`.
  void Play(uint8_t v, uint32_t current, uint32_t start, uint32_t end, uint8_t control,
            uint16_t frequency = 1024) {
    Voice(v);
    Word(0x01, frequency);
    Address(0x02, start);
    Address(0x04, end);
    Address(0x0A, current);
    Word(0x09, 0xFFF0);
    Byte(0x0C, 0);
    Byte(0x00, control);
  }
};

// Full volume, hard left: a sample byte b comes out as about 255.5 * b.
int Level(int16_t frame_value) {
  return static_cast<int>(std::lround(frame_value / 255.5));
}

std::vector<int> LeftLevels(const FrameRecorder& sink, size_t from, size_t count) {
  std::vector<int> levels;
  for (size_t k = from; k < from + count; ++k) levels.push_back(Level(sink.left(k)));
  return levels;
}

class Gf1Voice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t i = 0; i < 8; ++i) card.Poke(100 + i, static_cast<uint8_t>(10 * (i + 1)));
    card.Byte(0x4C, 0x03);  // run, DAC on, at time 0
  }
  Card card;
};

TEST_F(Gf1Voice, LoopedVoiceReturnsToTheStartAddress) {
  card.Play(0, 100, 104, 107, 0x08);
  card.RunFrames(16);
  ASSERT_EQ(card.sink.count(), 16u);
  // The end byte (107) is played, then the voice continues at 104.
  EXPECT_EQ(LeftLevels(card.sink, 0, 16),
            (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 50, 60, 70, 80, 50, 60, 70, 80}));
  for (size_t k = 0; k < 16; ++k) EXPECT_EQ(card.sink.right(k), 0) << k;
  EXPECT_TRUE(card.gf1.voice(0).playing);
}

TEST_F(Gf1Voice, OneShotVoiceStopsAndHoldsAtTheEndAddress) {
  card.Play(0, 100, 100, 105, 0x00);
  card.RunFrames(10);
  EXPECT_EQ(LeftLevels(card.sink, 0, 10), (std::vector<int>{10, 20, 30, 40, 50, 60, 0, 0, 0, 0}));
  const pc::Gf1::VoiceView v = card.gf1.voice(0);
  EXPECT_FALSE(v.playing);
  EXPECT_EQ(v.control & 0x01, 0x01);
  EXPECT_EQ(v.current_address, 105u);
  // Reading the voice control register shows the stop bit.
  card.Voice(0);
  card.gf1.Out(kBase + 0x103, 0x80);
  EXPECT_EQ(card.gf1.In(kBase + 0x105) & 0x01, 0x01);
  // Writing the control again plays on from where it holds: the end byte.
  card.Byte(0x00, 0x00);
  card.RunFrames(12);
  EXPECT_EQ(LeftLevels(card.sink, 10, 2), (std::vector<int>{60, 0}));
}

TEST_F(Gf1Voice, InterpolatesBetweenNeighbouringBytes) {
  card.Play(0, 100, 100, 107, 0x00, 512);  // half a byte per frame
  card.RunFrames(5);
  EXPECT_EQ(LeftLevels(card.sink, 0, 5), (std::vector<int>{10, 15, 20, 25, 30}));
}

TEST_F(Gf1Voice, PositionFarBeyondTheEndLandsInsideTheLoopOrStops) {
  card.Play(0, 108 + 4 * 1000 + 1, 104, 107, 0x08);  // 1000 loop lengths past the end, plus 1
  card.Play(1, 5000, 100, 107, 0x00);
  card.RunFrames(3);
  // Voice 0 lands inside its loop, one byte after the loop start.
  EXPECT_EQ(LeftLevels(card.sink, 0, 3), (std::vector<int>{60, 70, 80}));
  EXPECT_FALSE(card.gf1.voice(1).playing);
  EXPECT_EQ(card.gf1.voice(1).current_address, 107u);
}

TEST_F(Gf1Voice, PanPositionsFromLeftToRight) {
  struct Case {
    uint8_t pan;
    bool left, right;
  };
  for (const Case& c : {Case{0, true, false}, Case{4, true, true}, Case{7, true, true},
                        Case{12, true, true}, Case{15, false, true}}) {
    Card fresh;
    fresh.Poke(200, 100);
    fresh.Byte(0x4C, 0x03);
    fresh.Play(0, 200, 200, 200, 0x08);
    fresh.Byte(0x0C, c.pan);
    fresh.RunFrames(1);
    const int16_t l = fresh.sink.left(0);
    const int16_t r = fresh.sink.right(0);
    EXPECT_EQ(l != 0, c.left) << int(c.pan);
    EXPECT_EQ(r != 0, c.right) << int(c.pan);
    // Constant power: the two sides together keep the level of one side.
    EXPECT_NEAR(std::hypot(l, r), 25550, 40) << int(c.pan);
    if (c.pan == 4) {
      EXPECT_GT(l, 2 * r);
    }
    if (c.pan == 12) {
      EXPECT_GT(r, 2 * l);
    }
  }
}

TEST_F(Gf1Voice, VolumeRegisterIsLogarithmic) {
  card.Play(0, 100, 100, 100, 0x08);  // byte 10, forever
  struct Case {
    uint16_t volume;
    double gain;
  };
  const Case cases[] = {{0xFFF0, 511.0 / 512},
                        {0xEFF0, 511.0 / 1024},
                        {0xE000, 256.0 / 1024},
                        {0x0000, 0.0},
                        {0x000F, 0.0}};
  uint64_t k = 0;
  for (const Case& c : cases) {
    card.Word(0x09, c.volume);
    card.RunFrames(k + 1);
    EXPECT_NEAR(card.sink.left(k), 10 * 256 * c.gain, 2.0) << std::hex << c.volume;
    ++k;
  }
}

TEST_F(Gf1Voice, OnlyTheActiveVoicesPlay) {
  card.Play(14, 100, 100, 107, 0x08);
  card.RunFrames(1);
  ASSERT_EQ(card.sink.count(), 1u);
  EXPECT_EQ(card.sink.left(0), 0);  // 14 active voices: 0..13
  card.Byte(0x0E, 14);              // 15 voices
  EXPECT_EQ(card.gf1.output_rate_hz(), 617400u / 15);
  card.clock.Set(card.clock.now_subticks() + kSecond / 1000);
  card.gf1.CatchUp();
  ASSERT_GT(card.sink.count(), 1u);
  EXPECT_NE(card.sink.left(1), 0);
  EXPECT_EQ(card.sink.rates.back(), 617400u / 15);
}

TEST(Gf1Output, RateFollowsTheActiveVoicesWithAFloorOfFourteen) {
  struct Case {
    uint8_t value;
    uint32_t rate_hz;
  };
  for (const Case& c : {Case{13, 44100}, Case{31, 19293}, Case{0, 44100}, Case{0x3F, 19293}}) {
    Card card;
    card.Byte(0x0E, c.value);
    EXPECT_EQ(card.gf1.output_rate_hz(), c.rate_hz) << int(c.value);
  }
}

TEST(Gf1Output, FramesFallAtExactMultiplesOfTheRateWithoutDrift) {
  Card card;
  card.Byte(0x4C, 0x03);
  // In many uneven steps up to 100 s: frame k falls at k / 44100 s, so
  // 4410000 frames lie before 100 s and the next one falls at 100 s.
  uint64_t t = 0;
  uint64_t step = 12345;
  while (t + step < 100 * kSecond) {
    t += step;
    step = step * 7 % 9999991 + 1;
    card.clock.Set(t);
    card.gf1.CatchUp();
  }
  card.clock.Set(100 * kSecond);
  card.gf1.CatchUp();
  EXPECT_EQ(card.gf1.frames_rendered(), 4410000u);
  EXPECT_EQ(card.sink.count(), 4410000u);
  // The last run ends where the next frame falls due.
  EXPECT_EQ(card.sink.end_times.back(), 100 * kSecond);
  card.clock.Set(100 * kSecond + 1);
  card.gf1.CatchUp();
  EXPECT_EQ(card.gf1.frames_rendered(), 4410001u);
  EXPECT_EQ(card.sink.end_times.back(), 100 * kSecond + kSecond / 44100);
  for (uint32_t rate : card.sink.rates) EXPECT_EQ(rate, 44100u);
}

TEST(Gf1Output, ARegisterWriteLandsOnTheFrameDueAfterIt) {
  Card card;
  card.Poke(0, 50);
  card.Byte(0x4C, 0x03);
  card.Play(0, 0, 0, 0, 0x08);
  // Frame 441 falls at 10 ms; a write at that instant applies to it.
  card.RunFrames(441);
  card.Word(0x09, 0x0000);
  card.RunFrames(443);
  ASSERT_EQ(card.sink.count(), 443u);
  EXPECT_NE(card.sink.left(440), 0);
  EXPECT_EQ(card.sink.left(441), 0);
}

TEST(Gf1Output, ResetHoldsTheCardSilentAndTheDacBitMutesIt) {
  Card card;
  card.Poke(0, 50);
  card.Play(0, 0, 0, 0, 0x08);
  card.RunFrames(100);
  EXPECT_EQ(card.sink.count(), 0u);  // held in reset since power-on
  EXPECT_EQ(card.gf1.voice(0).current_address, 0u);
  card.Byte(0x4C, 0x01);  // running, DAC off
  card.clock.Set(kSecond / 100);
  card.gf1.CatchUp();
  ASSERT_GT(card.sink.count(), 0u);
  for (int16_t s : card.sink.frames) EXPECT_EQ(s, 0);
  card.Byte(0x4C, 0x03);
  card.clock.Set(kSecond / 50);
  card.gf1.CatchUp();
  EXPECT_NE(card.sink.left(card.sink.count() - 1), 0);
}

TEST(Gf1Dram, MemoryBeyondTheInstalledSizeDoesNotAlias) {
  struct Case {
    uint32_t kib;
    uint32_t address;
    bool stored;
  };
  const Case cases[] = {{256, 0x3FFFF, true},  {256, 0x40000, false}, {256, 0x80000, false},
                        {512, 0x7FFFF, true},  {512, 0x80000, false}, {1024, 0xFFFFF, true},
                        {1024, 0x80000, true}, {256, 0x00010, true}};
  for (const Case& c : cases) {
    Card card(c.kib);
    card.Poke(0, 0x42);
    card.Poke(c.address, 0xAA);
    EXPECT_EQ(card.Peek(c.address), c.stored ? 0xAA : pc::Gf1::kUnpopulatedByte)
        << c.kib << " KiB at " << std::hex << c.address;
    EXPECT_EQ(card.Peek(0), 0x42) << "aliased onto 0";
  }
}

TEST(Gf1Dram, OnlyTwentyAddressBitsAreDecoded) {
  Card card;
  card.Poke(0x100005, 0x77);  // register 44h = 10h: bit 20 is not decoded
  EXPECT_EQ(card.Peek(0x000005), 0x77);
  EXPECT_EQ(card.gf1.dram_byte(5), 0x77);
}

}  // namespace
