// The software-path sequencer, tick by tick: song position, note triggers
// and every effect's tick-0 and later-tick part. The ticks are called
// directly with interrupts off, so the mixer never runs in between.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "output/playback.h"
#include "player/module.h"
#include "player/sequencer_soft.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

using test::ModBuilder;
using test::SampleHeader;

// Samples of the fixture (1-based as cells name them).
constexpr uint8_t kPlain = 1;     // 4000 bytes, volume 48
constexpr uint8_t kLooped = 2;    // 2000 bytes, loop 1000..2000, volume 64
constexpr uint8_t kFine1 = 3;     // finetune +1, volume 40
constexpr uint8_t kFineMax = 4;   // finetune row 15 (-1), volume 64
constexpr uint8_t kEmpty = 5;     // no bytes, volume 30
constexpr uint8_t kFineByte = 6;  // finetune byte 11h, volume 64

class Sequencer : public ::testing::Test {
 protected:
  Sequencer() {
    mod.SetSampleData(kPlain - 1, std::vector<uint8_t>(4000, 0x10), 48);
    SampleHeader looped;
    looped.length_words = 1000;
    looped.volume = 64;
    looped.loop_start = 500;
    looped.loop_length = 500;
    mod.SetSample(kLooped - 1, looped, std::vector<uint8_t>(2000, 0x20));
    mod.SetSampleData(kFine1 - 1, std::vector<uint8_t>(2000, 0x30), 40, 1);
    mod.SetSampleData(kFineMax - 1, std::vector<uint8_t>(2000, 0x40), 64, 15);
    SampleHeader empty;
    empty.volume = 30;
    mod.SetSample(kEmpty - 1, empty);
    mod.SetSampleData(kFineByte - 1, std::vector<uint8_t>(2000, 0x50), 64, 0x11);
    mod.SetOrders({0});
  }

  // Loads the module on the DAC path, starts playback with interrupts off
  // and runs `body`.
  void Play(const std::function<void()>& body, bool load = true) {
    test::PlayerMachine pm(mod);
    const int rc = pm.Run([&](pc::Machine&) {
      DisableInterrupts();
      ASSERT_EQ(SelectDevice(0, 0x378), 1);
      if (load) {
        ASSERT_EQ(LoadModule("TEST.MOD"), 1);
      }
      ASSERT_EQ(StartPlayback(16100), 1);
      body();
    });
    EXPECT_EQ(rc, 0);
  }

  static void Ticks(int count) {
    for (int i = 0; i < count; ++i) SoftwareTick();
  }

  // (pattern, row) read at each of the next `count` row starts. Effects
  // change Row and OrderIndex for the row advance to come, so the row read is
  // taken from RowOffset; the tests give each order its own pattern.
  static std::vector<std::pair<int, int>> PlayedRows(size_t count) {
    std::vector<std::pair<int, int>> rows;
    while (rows.size() < count) {
      SoftwareTick();
      if (PlayerState.Tick == 0) {
        rows.emplace_back(PlayerState.CurrentPattern, PlayerState.RowOffset / 16);
      }
    }
    return rows;
  }

  static void ExpectStep(int c, int period) {
    EXPECT_EQ(MixVoice.StepInt[c], StepIntTable[period]) << "period " << period;
    EXPECT_EQ(MixVoice.StepFrac[c], StepFracTable[period]) << "period " << period;
  }

  ModBuilder mod;
};

using Rows = std::vector<std::pair<int, int>>;

// ---- song position -------------------------------------------------------

TEST_F(Sequencer, StartsAtRow0OfOrder0AndWrapsAfterTheLastOrder) {
  mod.SetOrders({0, 1}).SetNote(0, 0, 0, kPlain, 12);
  Play([] {
    EXPECT_EQ(PlayerState.SamplesPerTick, 322);
    EXPECT_EQ(PlayerState.BaseSamplesPerTick, 322);
    EXPECT_EQ(PlayerState.OrderIndex, 0xFFFF);
    SoftwareTick();
    EXPECT_EQ(PlayerState.OrderIndex, 0);
    EXPECT_EQ(PlayerState.Row, 0);
    EXPECT_EQ(PlayerState.Tick, 0);
    EXPECT_EQ(PlayerState.SampleCountdown, 322);
    EXPECT_EQ(ChannelState.ChannelActive[0], 1);
    const Rows rows = PlayedRows(129);
    EXPECT_EQ(rows[62], std::make_pair(0, 63));
    EXPECT_EQ(rows[63], std::make_pair(1, 0));
    EXPECT_EQ(rows[126], std::make_pair(1, 63));
    EXPECT_EQ(rows[127], std::make_pair(0, 0));
  });
}

TEST_F(Sequencer, JumpsAndBreaksLandOnTheNamedOrderAndRow) {
  struct Case {
    const char* name;
    uint8_t effect0, param0, effect1, param1;  // channels 0 and 1 of order 0, row 2
    std::pair<int, int> next;
    uint32_t break_clamps;
  };
  const Case cases[] = {
      {"B01", 0xB, 0x01, 0, 0, {1, 0}, 0},
      {"B equal to song length", 0xB, 0x04, 0, 0, {0, 0}, 0},
      {"B00", 0xB, 0x00, 0, 0, {0, 0}, 0},
      {"B beyond song length plays on", 0xB, 0x06, 0, 0, {6, 0}, 0},
      {"D32", 0xD, 0x32, 0, 0, {1, 32}, 0},
      {"D0F", 0xD, 0x0F, 0, 0, {1, 15}, 0},
      {"D63", 0xD, 0x63, 0, 0, {1, 63}, 0},
      {"D above row 63", 0xD, 0x64, 0, 0, {1, 0}, 1},
      {"DFF", 0xD, 0xFF, 0, 0, {1, 0}, 1},
      {"B then D", 0xB, 0x03, 0xD, 0x12, {3, 12}, 0},
      {"D then B", 0xD, 0x12, 0xB, 0x03, {3, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod.SetOrders({0, 1, 2, 3}).SetOrder(6, 6);
    mod.SetCell(0, 2, 0, 0, 0, c.effect0, c.param0);
    mod.SetCell(0, 2, 1, 0, 0, c.effect1, c.param1);
    Play([&] {
      const Rows rows = PlayedRows(4);
      EXPECT_EQ(rows[2], std::make_pair(0, 2));
      EXPECT_EQ(rows[3], c.next);
      EXPECT_EQ(PlayerLimitHits.BreakRowClamped, c.break_clamps);
    });
  }
}

TEST_F(Sequencer, OrderIndexReaching128StartsAgainAtOrder0) {
  mod.SetOrders({0, 1, 2});
  mod.SetCell(1, 0, 0, 0, 0, 0xB, 0x80);  // order index 127, then 128
  Play([] {
    const Rows rows = PlayedRows(66);
    EXPECT_EQ(rows[64], std::make_pair(1, 0));
    EXPECT_EQ(rows[65], std::make_pair(0, 0));
    EXPECT_EQ(PlayerState.OrderIndex, 0);
    EXPECT_EQ(PlayerLimitHits.OrderWrapped, 1u);
  });
}

TEST_F(Sequencer, PatternLoopPlaysItsRowsYPlusOneTimes) {
  mod.SetCell(0, 4, 2, 0, 0, 0xE, 0x60);
  mod.SetCell(0, 8, 2, 0, 0, 0xE, 0x62);
  Play([] {
    const Rows rows = PlayedRows(20);
    std::vector<int> played;
    for (const auto& r : rows) played.push_back(r.second);
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(played, expected);
    EXPECT_EQ(ChannelState.LoopCount[2], -1);
  });
}

TEST_F(Sequencer, PatternDelayLengthensOneRow) {
  mod.SetCell(0, 1, 0, 0, 0, 0xE, 0xE2);
  mod.SetCell(0, 1, 1, 0, 0, 0xA, 0x10);  // a later-tick effect on every tick of the row
  Play([] {
    Ticks(6);  // row 0
    SoftwareTick();
    ASSERT_EQ(PlayerState.Row, 1);
    EXPECT_EQ(PlayerState.Speed, 18);
    EXPECT_EQ(PlayerState.PatternDelayActive, 1);
    Ticks(17);
    EXPECT_EQ(PlayerState.Row, 1);
    EXPECT_EQ(ChannelState.Volume[1], 17);  // slid up on ticks 1..17
    SoftwareTick();
    EXPECT_EQ(PlayerState.Row, 2);
    EXPECT_EQ(PlayerState.Speed, 6);
    EXPECT_EQ(PlayerState.PatternDelayActive, 0);
  });
}

TEST_F(Sequencer, SpeedAndTempoCommands) {
  mod.SetCell(0, 0, 0, 0, 0, 0xF, 0x00);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(PlayerState.Speed, 0);
    // Every tick now starts a row.
    const Rows rows = PlayedRows(3);
    EXPECT_EQ(rows, (Rows{{0, 1}, {0, 2}, {0, 3}}));
  });

  struct Case {
    uint8_t param;
    uint16_t samples_per_tick;
  };
  for (const Case& c : {Case{0x20, 1257}, Case{0x7D, 322}, Case{0xFF, 157}, Case{0x03, 322}}) {
    SCOPED_TRACE(c.param);
    mod.SetCell(0, 0, 0, 0, 0, 0xF, c.param);
    Play([&] {
      SoftwareTick();
      EXPECT_EQ(PlayerState.SamplesPerTick, c.samples_per_tick);
      EXPECT_EQ(PlayerState.SampleCountdown, c.samples_per_tick);
    });
  }
}

TEST_F(Sequencer, NothingIsReadBeforeAModuleIsLoaded) {
  Play(
      [] {
        Ticks(400);
        for (int c = 0; c < 4; ++c) {
          EXPECT_EQ(ChannelState.ChannelActive[c], 0);
          EXPECT_EQ(MixVoice.VoiceSegment[c], 0);
        }
        EXPECT_EQ(PlayerLimitHits.MissingPattern, 0u);
      },
      /*load=*/false);
}

// ---- notes ------------------------------------------------------------------

TEST_F(Sequencer, NoteTriggerSetsVoiceVolumeAndTarget) {
  mod.SetNote(0, 0, 1, kPlain, 12);
  mod.SetNote(0, 0, 2, kFine1, 0);
  mod.SetNote(0, 0, 3, kLooped, 35, 0xC, 0x3F);
  Play([] {
    PlayerState.MasterVolume = 35;
    SoftwareTick();
    EXPECT_EQ(ChannelState.Period[1], 428);
    EXPECT_EQ(ChannelState.ChannelNote[1], 12);
    EXPECT_EQ(ChannelState.ChannelSample[1], kPlain - 1);
    EXPECT_EQ(MixVoice.VoiceSegment[1], SampleInfo.SampleSegment[kPlain - 1]);
    EXPECT_EQ(MixVoice.VoiceEnd[1], 4000);
    ExpectStep(1, 428);
    EXPECT_EQ(ChannelState.MixVolume[1], 48 * 35 / 64);
    // Finetune +1 plays 850, the portamento target comes from row 0.
    EXPECT_EQ(ChannelState.Period[2], 850);
    EXPECT_EQ(ChannelState.PortaTarget[2], 856);
    // Looped sample: the voice ends at the loop's end. C3F: 63 * 35 / 64 = 34.
    EXPECT_EQ(MixVoice.VoiceEnd[3], 2000);
    EXPECT_EQ(ChannelState.MixVolume[3], 34);
    EXPECT_EQ(ChannelState.MixVolume[0], 0);  // never had a note
  });
}

TEST_F(Sequencer, MasterVolumeScalesAtTheEndOfEveryTick) {
  mod.SetNote(0, 0, 0, kLooped, 12);
  Play([] {
    PlayerState.MasterVolume = 35;
    SoftwareTick();
    EXPECT_EQ(ChannelState.MixVolume[0], 35);
    PlayerState.MasterVolume = 0;
    SoftwareTick();
    EXPECT_EQ(ChannelState.MixVolume[0], 0);
  });
}

TEST_F(Sequencer, SampleWithoutNoteOnlyResetsTheVolume) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0xC, 0x10);
  mod.SetNote(0, 1, 0, kLooped, -1);
  Play([] {
    Ticks(6);
    EXPECT_EQ(ChannelState.Volume[0], 0x10);
    MixVoice.VoicePosition[0] = 123;
    SoftwareTick();
    EXPECT_EQ(ChannelState.Volume[0], 64);
    EXPECT_EQ(ChannelState.SampleLatch[0], kLooped - 1);
    EXPECT_EQ(ChannelState.ChannelSample[0], kPlain - 1);
    EXPECT_EQ(MixVoice.VoicePosition[0], 123);
    EXPECT_EQ(MixVoice.VoiceSegment[0], SampleInfo.SampleSegment[kPlain - 1]);
  });
}

TEST_F(Sequencer, FinetuneAboveFifteenUsesItsLowNibble) {
  mod.SetNote(0, 0, 0, kFineByte, 0);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.Period[0], PeriodTable[36]);  // row 1
    EXPECT_GE(PlayerLimitHits.FinetuneMasked, 1u);
  });
}

TEST_F(Sequencer, NotesOnSamplesWithoutBytesGetNoVoiceData) {
  mod.SetNote(0, 0, 0, kEmpty, 12);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(MixVoice.VoiceSegment[0], 0);
    EXPECT_EQ(MixVoice.VoiceEnd[0], 1);
    EXPECT_EQ(ChannelState.Volume[0], 30);
    EXPECT_EQ(PlayerLimitHits.NoteWithoutData, 1u);
  });
  // A 15-sample module naming sample 20, which the loader never fills.
  mod = ModBuilder(15);
  mod.SetSampleData(0, std::vector<uint8_t>(100, 1)).SetOrders({0});
  mod.SetNote(0, 0, 1, 20, 12);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.ChannelActive[1], 1);
    EXPECT_EQ(MixVoice.VoiceSegment[1], 0);
    EXPECT_EQ(MixVoice.VoiceEnd[1], 0);
    EXPECT_EQ(PlayerLimitHits.NoteWithoutData, 1u);
  });
}

// ---- pitch effects ------------------------------------------------------------

TEST_F(Sequencer, PortamentoUpAndDownClampAtTheirLimits) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0x1, 0x20);  // 428 down by 32 a tick
  mod.SetNote(0, 0, 1, kPlain, 33, 0x1, 0x05);  // 127: clamps at 113
  mod.SetNote(0, 0, 2, kPlain, 1, 0x2, 0x30);   // 808: clamps at 856
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.Period[0], 428);  // nothing at tick 0
    Ticks(5);
    EXPECT_EQ(ChannelState.Period[0], 428 - 5 * 32);
    ExpectStep(0, 428 - 5 * 32);
    EXPECT_EQ(ChannelState.Period[1], 113);
    ExpectStep(1, 113);
    EXPECT_EQ(ChannelState.Period[2], 856);
  });
}

TEST_F(Sequencer, TonePortamentoSlidesToTheTargetWithoutRestarting) {
  mod.SetNote(0, 0, 0, kPlain, 12);              // 428
  mod.SetNote(0, 1, 0, kLooped, 15, 0x3, 0x0C);  // toward 360 by 12, new sample
  mod.SetNote(0, 2, 0, 0, -1, 0x3, 0x00);        // goes on with the stored speed
  Play([] {
    Ticks(6);
    MixVoice.VoicePosition[0] = 500;
    SoftwareTick();  // row 1, tick 0
    EXPECT_EQ(ChannelState.Period[0], 428);
    EXPECT_EQ(ChannelState.PortaTarget[0], 360);
    EXPECT_EQ(ChannelState.PortaSpeed[0], 12);
    EXPECT_EQ(MixVoice.VoicePosition[0], 500);
    // The sample number changes, the voice keeps the old sample's data and end.
    EXPECT_EQ(ChannelState.ChannelSample[0], kLooped - 1);
    EXPECT_EQ(MixVoice.VoiceSegment[0], SampleInfo.SampleSegment[kPlain - 1]);
    EXPECT_EQ(MixVoice.VoiceEnd[0], 4000);
    EXPECT_EQ(ChannelState.Volume[0], 64);
    Ticks(5);
    EXPECT_EQ(ChannelState.Period[0], 428 - 60);
    Ticks(2);  // row 2 tick 1: 356 would pass the target
    EXPECT_EQ(ChannelState.Period[0], 360);
    ExpectStep(0, 360);
    Ticks(4);
    EXPECT_EQ(ChannelState.Period[0], 360);
  });
}

TEST_F(Sequencer, VibratoOffsetsThePitchButNotThePeriod) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0x4, 0x48);  // speed 4, depth 8
  mod.SetNote(0, 1, 0, 0, -1, 0x4, 0x00);       // continues with the stored values
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.VibratoSpeed[0], 4);
    EXPECT_EQ(ChannelState.VibratoDepth[0], 8);
    ExpectStep(0, 428);
    SoftwareTick();  // phase 0: offset 0
    EXPECT_EQ(PlayerState.NoteScratch, 428);
    SoftwareTick();  // phase 4: 97 * 8 / 128 = 6
    EXPECT_EQ(PlayerState.TremoloDelta, 6);
    ExpectStep(0, 434);
    EXPECT_EQ(ChannelState.Period[0], 428);
    Ticks(4);        // ticks 3..5 and row 1's tick 0
    SoftwareTick();  // phase 20
    EXPECT_EQ(PlayerState.TremoloDelta, 235 * 8 / 128);
    EXPECT_EQ(ChannelState.VibratoPos[0], 24);
  });
}

TEST_F(Sequencer, FinePortamentoIsNotClampedAndStepsStayInTheTable) {
  mod.SetNote(0, 0, 0, kPlain, 35, 0xE, 0x1F);  // 113 - 15
  mod.SetNote(0, 0, 1, kPlain, 0, 0xE, 0x2F);   // 856 + 15
  mod.SetCell(0, 1, 0, 0, 0, 0xE, 0x1F);
  mod.SetCell(0, 1, 1, 0, 0, 0xE, 0x2F);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.Period[0], 98);
    ExpectStep(0, 98);
    EXPECT_EQ(ChannelState.Period[1], 871);
    // Drive the periods out of the step tables' range.
    ChannelState.Period[0] = 5;
    ChannelState.Period[1] = 1020;
    Ticks(6);
    EXPECT_EQ(ChannelState.Period[0], -10);
    ExpectStep(0, 0);
    EXPECT_EQ(ChannelState.Period[1], 1035);
    ExpectStep(1, 1023);
    EXPECT_EQ(PlayerLimitHits.PeriodClamped, 2u);
  });
}

TEST_F(Sequencer, ArpeggioCyclesThroughItsThreePitches) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0x0, 0x37);
  mod.SetNote(0, 2, 0, 0, -1, 0x0, 0x37);
  Play([] {
    SoftwareTick();
    ExpectStep(0, 428);
    const int expected[] = {PeriodTable[15], PeriodTable[19], 428, PeriodTable[15],
                            PeriodTable[19]};
    for (int tick = 1; tick <= 5; ++tick) {
      SoftwareTick();
      ExpectStep(0, expected[tick - 1]);
      EXPECT_EQ(ChannelState.Period[0], 428);
    }
    Ticks(6);  // an empty row keeps the last pitch
    ExpectStep(0, PeriodTable[19]);
    SoftwareTick();  // tick 0 of the next arpeggio row: still the pitch set before
    ExpectStep(0, PeriodTable[19]);
  });
}

TEST_F(Sequencer, ArpeggioPastTheLastNoteRunsIntoTheNextRowsAndWraps) {
  mod.SetNote(0, 0, 0, kPlain, 34, 0x0, 0x30);    // note 37 of row 0: row 1's note 1
  mod.SetNote(0, 0, 1, kFineMax, 35, 0x0, 0xF0);  // beyond the table: wraps to its start
  Play([] {
    SoftwareTick();
    SoftwareTick();
    ExpectStep(0, PeriodTable[37]);
    ExpectStep(1, PeriodTable[(15 * 36 + 35 + 15) % 576]);
    EXPECT_EQ(PlayerLimitHits.PeriodIndexWrapped, 1u);
  });
}

TEST_F(Sequencer, RetriggerRestartsOnlyNotesAndNeverAtIntervalZero) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0xE, 0x93);
  mod.SetNote(0, 0, 1, kPlain, 12);
  mod.SetNote(0, 1, 1, 0, -1, 0xE, 0x93);
  mod.SetNote(0, 0, 2, kPlain, 12, 0xE, 0x90);
  Play([] {
    SoftwareTick();
    for (int c = 0; c < 3; ++c) MixVoice.VoicePosition[c] = 99;
    Ticks(2);
    EXPECT_EQ(MixVoice.VoicePosition[0], 99);
    SoftwareTick();  // tick 3
    EXPECT_EQ(MixVoice.VoicePosition[0], 0);
    EXPECT_EQ(MixVoice.VoicePosition[2], 99);
    EXPECT_EQ(PlayerLimitHits.RetriggerZero, 3u);
    Ticks(6);  // row 1: E93 without a note on channel 1
    EXPECT_EQ(MixVoice.VoicePosition[1], 99);
  });
}

TEST_F(Sequencer, NoteDelayStartsTheNoteAtItsTick) {
  mod.SetNote(0, 0, 0, kLooped, 12, 0xE, 0xD2);
  mod.SetNote(0, 0, 1, kPlain, 12, 0xE, 0xD0);
  mod.SetNote(0, 0, 2, kPlain, 12, 0xE, 0xD7);
  Play([] {
    SoftwareTick();
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(ChannelState.ChannelActive[c], 0) << c;
      EXPECT_EQ(ChannelState.SampleLatch[c], 0) << c;
    }
    EXPECT_EQ(ChannelState.Volume[0], 64);
    EXPECT_EQ(ChannelState.Volume[1], 48);
    SoftwareTick();
    EXPECT_EQ(ChannelState.ChannelActive[0], 0);
    SoftwareTick();
    EXPECT_EQ(ChannelState.ChannelActive[0], 1);
    EXPECT_EQ(ChannelState.SampleLatch[0], kLooped - 1);
    EXPECT_EQ(ChannelState.Period[0], 428);
    Ticks(3);
    EXPECT_EQ(ChannelState.ChannelActive[1], 0);
    EXPECT_EQ(ChannelState.ChannelActive[2], 0);
  });
}

// ---- volume and position effects ---------------------------------------------------

TEST_F(Sequencer, VolumeSlidesAndSetVolume) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0xA, 0x23);  // both nibbles: up by 2
  mod.SetNote(0, 0, 1, kPlain, 12, 0xA, 0x05);  // down by 5
  mod.SetNote(0, 0, 2, kPlain, 12, 0xA, 0xF0);  // up, to 64
  mod.SetNote(0, 0, 3, kPlain, 12, 0xC, 0xFF);  // stored unclamped
  mod.SetCell(0, 1, 0, 0, 0, 0xC, 60);
  mod.SetCell(0, 2, 0, 0, 0, 0xE, 0xA8);
  mod.SetCell(0, 1, 1, 0, 0, 0xC, 3);
  mod.SetCell(0, 2, 1, 0, 0, 0xE, 0xB5);
  Play([] {
    Ticks(6);
    EXPECT_EQ(ChannelState.Volume[0], 48 + 5 * 2);
    EXPECT_EQ(ChannelState.Volume[1], 48 - 5 * 5);
    EXPECT_EQ(ChannelState.Volume[2], 64);
    EXPECT_EQ(ChannelState.Volume[3], 255);
    EXPECT_EQ(ChannelState.MixVolume[3], 255);
    Ticks(12);
    EXPECT_EQ(ChannelState.Volume[0], 64);  // 60 + 8
    EXPECT_EQ(ChannelState.Volume[1], 0);   // 3 - 5
  });
}

TEST_F(Sequencer, SlidesWithPortamentoOrVibratoShareTheVolumeSlide) {
  mod.SetNote(0, 0, 0, kPlain, 12);
  mod.SetNote(0, 1, 0, kPlain, 16, 0x3, 0x08);  // toward 339 by 8
  mod.SetNote(0, 2, 0, 0, -1, 0x5, 0x02);       // portamento on, volume down 2
  mod.SetNote(0, 0, 3, kPlain, 12, 0x4, 0x44);
  mod.SetNote(0, 2, 3, 0, -1, 0x6, 0x30);  // vibrato on, volume up 3
  Play([] {
    Ticks(12);
    EXPECT_EQ(ChannelState.Period[0], 428 - 5 * 8);
    SoftwareTick();
    SoftwareTick();
    EXPECT_EQ(ChannelState.Period[0], 428 - 6 * 8);
    ExpectStep(0, 428 - 6 * 8);
    EXPECT_EQ(ChannelState.Volume[0], 46);
    EXPECT_EQ(ChannelState.Volume[3], 51);
    EXPECT_EQ(ChannelState.Period[3], 428);
    // The later tick dispatched the slide as Axy.
    EXPECT_EQ(CurrentCell.CellEffect, 0xA);
  });
}

TEST_F(Sequencer, TremoloSwingsAroundTheSampleVolume) {
  mod.SetNote(0, 0, 0, kLooped, 12, 0xC, 0x20);
  mod.SetNote(0, 1, 0, 0, -1, 0x7, 0x88);  // speed 8, depth 8
  mod.SetNote(0, 2, 0, 0, -1, 0x7, 0x00);
  Play([] {
    Ticks(6);
    EXPECT_EQ(ChannelState.Volume[0], 0x20);
    SoftwareTick();
    EXPECT_EQ(ChannelState.TremoloSpeed[0], 8);
    std::vector<int> volumes;
    for (int i = 0; i < 5; ++i) {
      SoftwareTick();
      volumes.push_back(ChannelState.Volume[0]);
    }
    // Phases 0, 8, 16, 24, 32 around 64, clamped to 64.
    EXPECT_EQ(volumes, (std::vector<int>{64, 64, 64, 64, 64}));
    Ticks(3);  // row 2 goes on: phases 40 and 48 swing below
    EXPECT_EQ(ChannelState.Volume[0], 64 + (-255 * 8) / 64);
  });
}

TEST_F(Sequencer, NoteCutSilencesFromItsTickOn) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0xE, 0xC0);
  mod.SetNote(0, 0, 1, kPlain, 12, 0xE, 0xC3);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(ChannelState.Volume[0], 48);
    SoftwareTick();
    EXPECT_EQ(ChannelState.Volume[0], 0);
    EXPECT_EQ(ChannelState.Volume[1], 48);
    Ticks(2);
    EXPECT_EQ(ChannelState.Volume[1], 0);
  });
}

TEST_F(Sequencer, SampleOffsetMovesThePositionOnly) {
  mod.SetNote(0, 0, 0, kPlain, 12, 0x9, 0x0A);
  mod.SetNote(0, 1, 0, 0, -1, 0x9, 0x00);
  Play([] {
    SoftwareTick();
    EXPECT_EQ(MixVoice.VoicePosition[0], 0x0A00);
    MixVoice.VoiceFrac[0] = 0x1234;
    Ticks(6);
    EXPECT_EQ(MixVoice.VoicePosition[0], 0);
    EXPECT_EQ(MixVoice.VoiceFrac[0], 0x1234);
    ExpectStep(0, 428);
  });
}

}  // namespace
