// The GUS-path sequencer, run by the machine's timer interrupt: what it
// writes to the card and the PIT, and how the card's voices respond.
#include "player/sequencer_gus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/platform.h"
#include "gus/gus_rig.h"
#include "output/gus.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"

namespace gustest {
namespace {

constexpr uint16_t kTimerVector = 0x08;

// A module whose sample 1 (1000 bytes of 40h) may loop over its second half.
test::ModBuilder OneSampleModule(bool looped, size_t bytes = 1000) {
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(bytes, 0x40));
  if (looped) {
    mod.Header(0).loop_start = static_cast<uint16_t>(bytes / 4);  // words
    mod.Header(0).loop_length = static_cast<uint16_t>(bytes / 4);
  }
  mod.SetOrders({0});
  return mod;
}

// Brings the player up on the GUS at 240h and clears the log, so that the
// log holds only what the timer interrupt writes.
void StartOnGus(GusRig& rig) {
  ASSERT_EQ(SelectDevice(2, kBase), 1);
  ASSERT_EQ(LoadModule("TEST.MOD"), 1);
  ASSERT_EQ(StartPlayback(16100), 1);
  rig.ClearLog();
}

// The frequency control for a period at 44100 Hz: the nearest step in
// 1/512 byte per frame to 3546836 / period bytes a second, above bit 0.
uint16_t FrequencyFor(int period) {
  return static_cast<uint16_t>(2 * std::lround(3546836.0 * 512 / (period * 44100.0)));
}

std::vector<RegisterWrite> OnVoice(const std::vector<RegisterWrite>& writes, uint8_t voice,
                                   bool with_volume = false) {
  std::vector<RegisterWrite> out;
  for (const RegisterWrite& w : writes) {
    if (w.voice == voice && (with_volume || w.reg != 0x09)) out.push_back(w);
  }
  return out;
}

TEST(GusSequencer, NoteOnChannelTwoWritesTheVoiceInOrder) {
  for (bool looped : {false, true}) {
    test::ModBuilder mod = OneSampleModule(looped);
    mod.SetNote(0, 0, 2, 1, 12);  // period 428
    GusRig rig(mod);
    rig.Run([&](pc::Machine& m) {
      StartOnGus(rig);
      WaitForTicks(m, rig, 1);
      // The first tick plays row 0 of order 0.
      EXPECT_EQ(PlayerState.OrderIndex, 0);
      EXPECT_EQ(PlayerState.Row, 0);
      EXPECT_EQ(PlayerState.Tick, 0);
      // Sample at 16..1015; looped from 16 + 500.
      const uint16_t loop_start_low = looped ? uint16_t((516 << 9) & 0xFFFF) : 0x2000;
      const uint16_t loop_start_high = looped ? uint16_t(516 >> 7) : 0;
      EXPECT_EQ(OnVoice(rig.Tick(0), 2), (std::vector<RegisterWrite>{
                                             {2, 0x00, 0x02},
                                             {2, 0x01, 0x00C0},
                                             {2, 0x0C, 12},
                                             {2, 0x02, loop_start_high},
                                             {2, 0x03, loop_start_low},
                                             {2, 0x04, 0x0007},
                                             {2, 0x05, 0xEE00},
                                             {2, 0x0A, 0x0000},
                                             {2, 0x0B, 0x2000},
                                             {2, 0x00, uint8_t(looped ? 0x08 : 0x00)},
                                         }))
          << looped;
      // Then the end-of-tick loop writes every voice's volume, channel 2 at
      // full volume (MasterVolume 64), the others silent.
      const std::vector<RegisterWrite> tick = rig.Tick(0);
      ASSERT_GE(tick.size(), 4u);
      EXPECT_EQ(std::vector<RegisterWrite>(tick.end() - 4, tick.end()),
                (std::vector<RegisterWrite>{
                    {0, 0x09, 0x0000}, {1, 0x09, 0x0000}, {2, 0x09, 0xEB70}, {3, 0x09, 0x0000}}));
      EXPECT_TRUE(rig.VoiceNow(2).playing);
    });
  }
}

TEST(GusSequencer, ChannelsArePannedFourTwelveTwelveFour) {
  test::ModBuilder mod = OneSampleModule(true);
  for (int c = 0; c < 4; ++c) mod.SetNote(0, 0, c, 1, 24);
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 1);
    std::vector<uint16_t> pans;
    for (const RegisterWrite& w : rig.Tick(0)) {
      if (w.reg == 0x0C) pans.push_back(w.value);
    }
    EXPECT_EQ(pans, (std::vector<uint16_t>{4, 12, 12, 4}));
    EXPECT_EQ(rig.VoiceNow(0).pan, 4);
    EXPECT_EQ(rig.VoiceNow(1).pan, 12);
  });
}

TEST(GusSequencer, SampleOffsetRestartsAVoiceThatHasStopped) {
  test::ModBuilder mod = OneSampleModule(false, 600);
  mod.SetNote(0, 0, 0, 1, 35);         // period 113: 600 bytes last about 19 ms
  mod.SetCell(0, 1, 0, 0, 0, 0x9, 2);  // 902 without a note, 6 ticks later
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 6);
    EXPECT_FALSE(rig.VoiceNow(0).playing);
    EXPECT_EQ(rig.VoiceNow(0).current_address, 615u);  // holds at its end
    WaitForTicks(m, rig, 1);
    EXPECT_EQ(
        OnVoice(rig.Tick(6), 0),
        (std::vector<RegisterWrite>{
            {0, 0x0A, (528 >> 7)}, {0, 0x0B, uint16_t((528 << 9) & 0xFFFF)}, {0, 0x00, 0x00}}));
    const pc::Gf1::VoiceView v = rig.VoiceNow(0);
    EXPECT_TRUE(v.playing);
    EXPECT_GE(v.current_address, 528u);
    EXPECT_LT(v.current_address, 615u);
  });
}

TEST(GusSequencer, SampleOffsetPastTheEndIsHandledByTheCard) {
  // 9FF puts the current address 65280 bytes into a 100-byte sample; at
  // period 113 the card plays the whole sample in about 3 ms.
  for (bool looped : {false, true}) {
    test::ModBuilder mod = OneSampleModule(looped, 100);
    mod.SetNote(0, 0, 0, 1, 35, 0x9, 0xFF);
    GusRig rig(mod);
    rig.Run([&](pc::Machine& m) {
      StartOnGus(rig);
      WaitForTicks(m, rig, 1);
      m.WaitUntil(m.now_subticks() + pc::kSubticksPerTick * 1193 * 10);  // 10 ms
      const pc::Gf1::VoiceView v = rig.VoiceNow(0);
      if (looped) {
        EXPECT_TRUE(v.playing);
        EXPECT_GE(v.current_address, 16u + 50);
        EXPECT_LE(v.current_address, 115u);
      } else {
        EXPECT_FALSE(v.playing);
        EXPECT_EQ(v.current_address, 115u);
      }
    });
  }
}

TEST(GusSequencer, TonePortamentoNoteWritesNothingAtItsTrigger) {
  test::ModBuilder mod = OneSampleModule(true);
  mod.SetNote(0, 0, 0, 1, 12);             // 428
  mod.SetNote(0, 1, 0, 1, 13, 0x3, 0x08);  // toward 404, 8 per tick
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 8);
    EXPECT_EQ(OnVoice(rig.Tick(6), 0, true), (std::vector<RegisterWrite>{{0, 0x09, 0xEB70}}));
    // The frequency moves on the later ticks: 420, then 412.
    EXPECT_EQ(OnVoice(rig.Tick(7), 0), (std::vector<RegisterWrite>{{0, 0x01, FrequencyFor(420)}}));
    WaitForTicks(m, rig, 3);
    EXPECT_EQ(OnVoice(rig.Tick(8), 0), (std::vector<RegisterWrite>{{0, 0x01, FrequencyFor(412)}}));
    EXPECT_EQ(OnVoice(rig.Tick(9), 0), (std::vector<RegisterWrite>{{0, 0x01, FrequencyFor(404)}}));
    EXPECT_EQ(ChannelState.Period[0], 404);
  });
}

TEST(GusSequencer, PitchEffectsWriteTheFrequencyOnTheirTicks) {
  // Note 12 (period 428) with the effect in the same cell; the periods whose
  // frequency each of ticks 0 to 3 writes to voice 0.
  struct Case {
    uint8_t effect, param;
    std::vector<std::vector<int>> periods;
  };
  const Case cases[] = {
      {0xE, 0x1F, {{428, 413}, {}, {}, {}}},  // fine slides at tick 0 only
      {0xE, 0x2F, {{428, 443}, {}, {}, {}}},
      {0x0, 0x37, {{428}, {360}, {285}, {428}}},  // note + 3, note + 7, base
      {0x1, 0x10, {{428}, {412}, {396}, {380}}},
      {0x2, 0x10, {{428}, {444}, {460}, {476}}},
      {0x4, 0x4F, {{428}, {428 + 0}, {428 + 11}, {428 + 21}}},  // sine 0, 97, 180 x 15 / 128
      {0xE, 0xD2, {{}, {}, {428}, {}}},                         // the delayed note starts at tick 2
  };
  for (const Case& c : cases) {
    test::ModBuilder mod = OneSampleModule(true);
    mod.SetNote(0, 0, 0, 1, 12, c.effect, c.param);
    GusRig rig(mod);
    rig.Run([&](pc::Machine& m) {
      StartOnGus(rig);
      WaitForTicks(m, rig, 4);
      for (int tick = 0; tick < 4; ++tick) {
        std::vector<RegisterWrite> expected;
        for (int period : c.periods[static_cast<size_t>(tick)]) {
          expected.push_back({0, 0x01, FrequencyFor(period)});
        }
        std::vector<RegisterWrite> written;
        for (const RegisterWrite& w : OnVoice(rig.Tick(tick), 0)) {
          if (w.reg == 0x01) written.push_back(w);
        }
        EXPECT_EQ(written, expected)
            << std::hex << int(c.effect) << int(c.param) << " tick " << tick;
      }
    });
  }
}

TEST(GusSequencer, RetriggerWithIntervalZeroRestartsNothing) {
  test::ModBuilder mod = OneSampleModule(true);
  mod.SetNote(0, 0, 0, 1, 12, 0xE, 0x90);
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 6);
    for (int t = 1; t < 6; ++t) EXPECT_TRUE(OnVoice(rig.Tick(t), 0).empty()) << t;
    EXPECT_EQ(PlayerLimitHits.RetriggerZero, 5u);
  });
}

TEST(GusSequencer, TempoCommandsSetTheTimerRate) {
  // F20..F2F ask for 12..18 Hz, which the PIT's 16-bit divisor cannot give:
  // they play at 19 Hz, the slowest rate it can.
  struct Case {
    uint8_t param;
    uint32_t rate_hz;
  };
  const Case cases[] = {{0x20, 19}, {0x2F, 19}, {0x30, 19}, {0x32, 20}, {0x7D, 50}, {0xFF, 102}};
  for (const Case& c : cases) {
    test::ModBuilder mod;
    mod.SetCell(0, 0, 0, 0, 0, 0xF, c.param);
    mod.SetOrders({0});
    GusRig rig(mod);
    rig.Run([&](pc::Machine& m) {
      StartOnGus(rig);
      WaitForTicks(m, rig, 2);
      const uint32_t divisor = 1193182 / c.rate_hz;
      EXPECT_EQ(rig.Written(0x40),
                (std::vector<uint8_t>{uint8_t(divisor & 0xFF), uint8_t(divisor >> 8)}))
          << std::hex << int(c.param);
      EXPECT_EQ(m.pit_divisor(), divisor);
    });
  }
  // Below 20h it is a speed, and the timer stays.
  test::ModBuilder mod;
  mod.SetCell(0, 0, 0, 0, 0, 0xF, 0x1F);
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 2);
    EXPECT_TRUE(rig.Written(0x40).empty());
    EXPECT_EQ(PlayerState.Speed, 31);
  });
}

TEST(GusSequencer, StopPlaybackLeavesTheStandardTimerAfterTheCardsReset) {
  test::ModBuilder mod = OneSampleModule(true);
  mod.SetNote(0, 0, 0, 1, 12);
  GusRig rig(mod);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    WaitForTicks(m, rig, 3);
    EXPECT_NE(rig.sink.frames.size(), 0u);
    EXPECT_EQ(rig.sink.rate, 44100u);
    rig.ClearLog();
    StopPlayback();
    const std::vector<uint8_t> counter = rig.Written(0x40);
    ASSERT_GE(counter.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(counter.end() - 2, counter.end()),
              (std::vector<uint8_t>{0x00, 0x00}));
    m.WaitUntil(m.now_subticks() + pc::kSubticksPerTick * 1193 * 50);  // the next reload
    EXPECT_EQ(m.pit_divisor(), 65536u);
    EXPECT_EQ(GetInterruptVector(kTimerVector), pc::Machine::BiosTimerHandler());
    EXPECT_FALSE(rig.VoiceNow(0).playing);
  });
}

TEST(GusSequencer, AMissingCardLeavesThePlayerSilentAndItsPortsAlone) {
  test::ModBuilder mod = OneSampleModule(true);
  mod.SetNote(0, 0, 0, 1, 12, 0xF, 0x40);
  GusRig rig(mod, 1024, /*card_present=*/false);
  rig.Run([&](pc::Machine& m) {
    EXPECT_EQ(SelectDevice(2, kBase), 0);
    rig.ClearLog();
    EXPECT_EQ(LoadModule("TEST.MOD"), 1);
    StartPlayback(16100);
    EXPECT_NE(GetInterruptVector(kTimerVector), &GusTimerInterrupt);
    m.WaitUntil(m.now_subticks() + pc::kSubticksPerTick * 1193 * 200);  // 200 ms
    StopPlayback();
    EXPECT_EQ(rig.CardAccesses(), 0u);
    EXPECT_EQ(GetInterruptVector(kTimerVector), pc::Machine::BiosTimerHandler());
    m.WaitUntil(m.now_subticks() + pc::kSubticksPerTick * 1193 * 50);  // the next reload
    EXPECT_EQ(m.pit_divisor(), 65536u);
  });
}

TEST(GusSequencer, SamplesBeyondTheCardsMemoryLoadSafely) {
  // Five samples of 60000 bytes, each with the byte after it, need 300021
  // bytes of a 256 KiB card.
  test::ModBuilder mod;
  for (int i = 0; i < 5; ++i) mod.SetSampleData(i, std::vector<uint8_t>(60000, uint8_t(i + 1)));
  mod.SetNote(0, 0, 0, 5, 12);
  mod.SetOrders({0});
  GusRig rig(mod, 256);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    EXPECT_EQ(PlayerState.GusUploadAddress, 16 + 5 * 60001);
    EXPECT_EQ(SampleInfo.GusStart[4], 16 + 4 * 60001);
    EXPECT_EQ(rig.card().dram_byte(0x3FFFF), 5);
    for (uint32_t a = 0; a < 16; ++a) EXPECT_EQ(rig.card().dram_byte(a), 0) << a;
    EXPECT_EQ(rig.card().dram_byte(16), 1);
    WaitForTicks(m, rig, 1);
    EXPECT_TRUE(rig.VoiceNow(0).playing);
  });
}

TEST(GusSequencer, ShippedModulePlaysWithinThePlayersLimits) {
  std::ifstream file(std::string(POEM_SOURCE_ASSETS) + "/poemtune.mod", std::ios::binary);
  ASSERT_TRUE(file) << "assets/poemtune.mod";
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  GusRig rig(bytes);
  rig.Run([&](pc::Machine& m) {
    StartOnGus(rig);
    PlayerState.MasterVolume = 35;
    // 3000 ticks: a minute at the default tempo, more than a whole pass.
    int orders_seen = 0;
    uint16_t order = PlayerState.OrderIndex;
    for (int tick = 0; tick < 3000; ++tick) {
      WaitForTicks(m, rig, 1);
      if (PlayerState.OrderIndex != order) ++orders_seen;
      order = PlayerState.OrderIndex;
    }
    EXPECT_GT(orders_seen, Song.SongLength);
    StopPlayback();
    const PlayerLimitHitsRecord none{};
    EXPECT_EQ(std::memcmp(&PlayerLimitHits, &none, sizeof none), 0);
  });
  // Both sides sound, and nothing comes near clipping.
  int16_t peak_left = 0, peak_right = 0;
  for (size_t i = 0; i + 1 < rig.sink.frames.size(); i += 2) {
    peak_left = std::max<int16_t>(peak_left, static_cast<int16_t>(std::abs(rig.sink.frames[i])));
    peak_right =
        std::max<int16_t>(peak_right, static_cast<int16_t>(std::abs(rig.sink.frames[i + 1])));
  }
  EXPECT_GT(peak_left, 1000);
  EXPECT_GT(peak_right, 1000);
  EXPECT_LT(peak_left, 32000);
  EXPECT_LT(peak_right, 32000);
}

}  // namespace
}  // namespace gustest
