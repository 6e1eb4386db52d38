// Whole runs through the Sound Blaster path: a fixed generated module gives a
// fixed byte stream, and the shipped module stays inside the player's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include "output/mixer.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

using test::ModBuilder;
using test::SampleHeader;

// Four instruments and two patterns that use most effect commands.
ModBuilder GoldenModule() {
  ModBuilder mod;
  mod.SetTitle("golden");
  std::vector<uint8_t> sine(64);
  for (size_t i = 0; i < sine.size(); ++i) {
    // Peaks at 100 and -100, a quarter and three quarters of the way through; samples are signed
    // bytes, so -100 is stored as 9Ch.
    sine[i] = static_cast<uint8_t>(
        static_cast<int8_t>(std::lround(100.0 * std::sin(2.0 * std::numbers::pi * i / 64.0))));
  }
  SampleHeader looped;
  // Lengths count words of two bytes: 32 words are the 64 bytes of one sine period, and the loop
  // covers them all.
  looped.length_words = 32;
  looped.volume = 50;
  looped.loop_length = 32;
  mod.SetSample(0, looped, sine);

  std::vector<uint8_t> pluck(3000);
  // A fixed seed and 32-bit unsigned wrap-around give the same bytes on every platform, which the
  // hash of the output depends on.
  uint32_t seed = 12345;
  for (size_t i = 0; i < pluck.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const int amplitude = 120 - static_cast<int>(i / 25);
    pluck[i] =
        static_cast<uint8_t>(static_cast<int8_t>(((seed >> 16) % 255 - 127) * amplitude / 127));
  }
  mod.SetSampleData(1, pluck, 64);

  std::vector<uint8_t> square(40);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 20 ? 0x50 : 0xB0;
  SampleHeader sq;
  sq.length_words = 20;
  sq.volume = 40;
  sq.finetune = 3;
  sq.loop_start = 0;
  sq.loop_length = 20;
  mod.SetSample(2, sq, square);

  mod.SetOrders({0, 1, 0});
  for (int row = 0; row < 64; row += 8) {
    // Instruments count from 1 in a cell while SetSample counts from 0, so instrument 1 is the
    // sine. The offset steps through 0 to 4 and starts again, giving notes 12 to 16.
    mod.SetNote(0, row, 0, 1, 12 + (row / 8) % 5, 0x0, 0x37);
    mod.SetNote(0, row + 4, 1, 2, 5 + (row / 8) % 3);
    mod.SetNote(1, row, 2, 3, 20, 0x4, 0x46);
    mod.SetNote(1, row + 2, 0, 1, 17, 0x3, 0x10);
    mod.SetNote(1, row + 6, 3, 2, 24, 0xE, 0x93);
  }
  mod.SetCell(0, 2, 3, 0, 0, 0xF, 0x90);   // tempo
  mod.SetCell(0, 10, 2, 0, 0, 0xA, 0x04);  // volume slide
  mod.SetNote(0, 16, 2, 3, 30, 0x1, 0x02);
  mod.SetCell(0, 20, 3, 0, 0, 0xF, 0x04);  // speed
  mod.SetCell(0, 40, 1, 0, 0, 0xC, 0x20);
  mod.SetNote(0, 48, 3, 1, 8, 0x7, 0x44);
  mod.SetCell(1, 32, 1, 0, 0, 0xE, 0xE1);
  // The parameter of a pattern break holds two decimal digits in the module format, so 10h means
  // row 10 and not row 16.
  mod.SetCell(1, 60, 0, 0, 0, 0xD, 0x10);
  return mod;
}

// Plays the module on the Sound Blaster for `ms` of virtual time.
std::vector<uint8_t> PlayOnSoundBlaster(const ModBuilder& mod, uint16_t ms) {
  test::PlayerMachine pm(mod);
  // A failed ASSERT leaves only the lambda; the caller then still gets the levels recorded so far.
  EXPECT_EQ(pm.Run([&](pc::Machine&) {
    ASSERT_EQ(SelectDevice(1, 0x220), 1);
    // SelectDevice puts the master volume back to 64, so this has to come after it.
    PlayerState.MasterVolume = 35;
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    DelayMs(ms);
    StopPlayback();
  }),
            0);
  return pm.recorder.levels;
}

TEST(GoldenRun, SoundBlasterByteStreamIsFixed) {
  constexpr size_t kBytes = 40000;  // about 2.5 s
  // 2600 ms at about 16124 bytes a second are some 41900 bytes, less up to 886 before the timer
  // takes its new count. That still leaves a margin over the 40000 compared.
  const std::vector<uint8_t> first = PlayOnSoundBlaster(GoldenModule(), 2600);
  const std::vector<uint8_t> second = PlayOnSoundBlaster(GoldenModule(), 2600);
  ASSERT_GE(first.size(), kBytes);
  ASSERT_GE(second.size(), kBytes);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + kBytes, second.begin()));
  // Not silent, and not stuck on one value.
  int changes = 0;
  for (size_t i = 1; i < kBytes; ++i) changes += first[i] != first[i - 1];
  EXPECT_GT(changes, static_cast<int>(kBytes / 4));
  // One different byte among the first 40000 gives another hash, so an intended change of the
  // sound needs a new value here.
  EXPECT_EQ(test::Fnv1a(first, kBytes), 0x5fb6cbd67897674full);
}

TEST(ShippedModule, StaysInsideThePlayersLimitsForTheWholeSong) {
  const std::filesystem::path assets = POEM_SOURCE_ASSETS;
  if (!std::filesystem::exists(assets / "poemtune.mod")) {
    GTEST_SKIP() << "no shipped module yet";
  }
  test::PlayerMachine pm;
  pm.config().dos_directory = assets.string();
  uint64_t samples = 0;
  EXPECT_EQ(pm.Run([&](pc::Machine&) {
    // The loop below calls the mixer itself; with interrupts on, the timer would call it too and
    // use up samples that are not counted.
    DisableInterrupts();
    ASSERT_EQ(SelectDevice(0, 0x378), 1);
    PlayerState.MasterVolume = 35;
    ASSERT_EQ(LoadModule("poemtune.mod"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    // Mix until the song goes back to an earlier order (at most ten minutes).
    uint16_t last_order = 0;
    for (; samples < 600ull * 16100; ++samples) {
      MixOutputSample();
      if (PlayerState.OrderIndex < last_order) break;
      last_order = PlayerState.OrderIndex;
    }
  }),
            0);
  // More than ten seconds, so a song that wraps at once cannot pass with its counters still at 0.
  EXPECT_GT(samples, 16100u * 10);
  const PlayerLimitHitsRecord none{};
  // The comparison takes in the whole record, so a counter added later is checked too, but the
  // message below has to be extended by hand.
  EXPECT_EQ(std::memcmp(&PlayerLimitHits, &none, sizeof none), 0)
      << "patterns " << PlayerLimitHits.PatternNumberRefused << ", sample sizes "
      << PlayerLimitHits.SampleSizeRefused << ", song length " << PlayerLimitHits.SongLengthClamped
      << ", finetunes " << PlayerLimitHits.FinetuneMasked << ", loops clipped "
      << PlayerLimitHits.LoopClipped << ", loops dropped " << PlayerLimitHits.LoopDropped
      << ", order wraps " << PlayerLimitHits.OrderWrapped << ", break rows "
      << PlayerLimitHits.BreakRowClamped << ", periods " << PlayerLimitHits.PeriodClamped
      << ", period indexes " << PlayerLimitHits.PeriodIndexWrapped << ", retrigger 0 "
      << PlayerLimitHits.RetriggerZero << ", notes without data " << PlayerLimitHits.NoteWithoutData
      << ", missing patterns " << PlayerLimitHits.MissingPattern << ", reads past end "
      << PlayerLimitHits.ReadBeyondEnd << ", volumes above 64 " << PlayerLimitHits.MixVolumeLimited
      << ", DSP timeouts " << PlayerLimitHits.DspWaitTimeouts;
}

}  // namespace
