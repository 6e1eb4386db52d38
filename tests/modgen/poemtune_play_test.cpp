// The shipped module played by the show's own player, as the show plays it
// (master volume 35) and at full master volume: every note, effect and
// sample stays inside what the player handles without a fallback, the mix
// never reaches the ends of the 8-bit range, no stretch of it is silent, and
// after one pass play is back at the start of the song.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/platform.h"
#include "output/mixer.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/sequencer_gus.h"
#include "player/state.h"
#include "support/player_harness.h"
#include "tools/modgen/pass.h"
#include "tools/modgen/song.h"

namespace {

bool NoLimitHit() {
  static const PlayerLimitHitsRecord kNone{};
  return std::memcmp(&PlayerLimitHits, &kNone, sizeof kNone) == 0;
}

TEST(PoemTunePlayback, SoftwarePathPlaysCleanlyAndComesBackToTheStart) {
  const std::vector<uint8_t> song = modgen::BuildPoemTune();
  const modgen::PassTiming pass = modgen::MeasurePass(song);
  ASSERT_TRUE(pass.complete);
  const long pass_samples = std::lround(pass.soft_seconds * 16100);

  for (uint16_t master : {35, 64}) {
    SCOPED_TRACE(master);
    test::PlayerMachine pm(song);
    ASSERT_EQ(pm.Run([&](pc::Machine&) {
      DisableInterrupts();
      ASSERT_EQ(SelectDevice(0, 0x378), 1);
      PlayerState.MasterVolume = master;
      ASSERT_EQ(LoadModule("TEST.MOD"), 1);
      ASSERT_EQ(StartPlayback(16100), 1);
      // One pass, and a few samples into the next: its first row.
      for (long i = 0; i < pass_samples + 10; ++i) DacOutputInterrupt();
      EXPECT_EQ(PlayerState.OrderIndex, 0);
      EXPECT_EQ(PlayerState.Row, 0);
      EXPECT_TRUE(NoLimitHit());
    }),
              0);
    const std::vector<uint8_t>& out = pm.recorder.levels;
    ASSERT_EQ(out.size(), static_cast<size_t>(pass_samples + 10));
    int low = 255, high = 0;
    for (uint8_t v : out) {
      low = std::min<int>(low, v);
      high = std::max<int>(high, v);
    }
    EXPECT_GT(low, 0x00);
    EXPECT_LT(high, 0xFF);
    // Loud enough to keep clear of the 8-bit floor: at the show's volume the
    // peaks use a good part of the room that master volume 35 leaves.
    EXPECT_GT(std::max(0x80 - low, high - 0x80), master * 127 / 64 / 3);
    // Every half second has sound in it.
    for (size_t at = 0; at + 8050 <= out.size(); at += 8050) {
      double energy = 0;
      for (size_t i = at; i < at + 8050; ++i) energy += (out[i] - 128.0) * (out[i] - 128.0);
      EXPECT_GT(std::sqrt(energy / 8050), 2.0) << "quiet stretch at " << at / 16100.0 << " s";
    }
  }
}

TEST(PoemTunePlayback, GusPathPlaysCleanlyAndComesBackToTheStart) {
  const std::vector<uint8_t> song = modgen::BuildPoemTune();
  const modgen::PassTiming pass = modgen::MeasurePass(song);
  ASSERT_TRUE(pass.complete);
  test::PlayerMachine pm(song);
  ASSERT_EQ(pm.Run([&](pc::Machine&) {
    DisableInterrupts();
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    PlayerState.MasterVolume = 35;
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    // The samples fit the smallest card.
    EXPECT_LE(PlayerState.GusUploadAddress, 256 * 1024);
    ASSERT_EQ(StartPlayback(16100), 1);
    DisableInterrupts();
    // One tick per call, up to the first row of the second pass.
    for (int row_starts = 0; row_starts <= pass.rows_played;) {
      GusTimerInterrupt();
      if (PlayerState.Tick == 0) ++row_starts;
    }
    EXPECT_EQ(PlayerState.OrderIndex, 0);
    EXPECT_EQ(PlayerState.Row, 0);
    EXPECT_TRUE(NoLimitHit());
    StopPlayback();
  }),
            0);
}

}  // namespace
