// The software mixer: output bytes, voice stepping and ends, and the limits
// it keeps. The output handler is called directly with interrupts off; the
// port DAC hands every byte to the recorder.
#include "output/mixer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

class Mixer : public ::testing::Test {
 protected:
  // Starts playback on the DAC without a module (all voices silent) and
  // keeps the sequencer from running while `body` sets voices by hand.
  void Run(const std::function<void()>& body) {
    EXPECT_EQ(pm.Run([&](pc::Machine&) {
      DisableInterrupts();
      ASSERT_EQ(SelectDevice(0, 0x378), 1);
      ASSERT_EQ(StartPlayback(16100), 1);
      PlayerState.SampleCountdown = 0xFFFF;
      body();
    }),
              0);
  }

  // A block holding `bytes`; the voice of channel c plays it at step 1.
  static uint16_t SetVoice(int c, const std::vector<uint8_t>& bytes, int16_t mix_volume) {
    const FarPtr block = MemAlloc(static_cast<uint16_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
      PokeByte(block.segment, static_cast<uint16_t>(i), bytes[i]);
    }
    MixVoice.VoiceSegment[c] = block.segment;
    MixVoice.VoicePosition[c] = 0;
    MixVoice.VoiceFrac[c] = 0;
    MixVoice.StepInt[c] = 1;
    MixVoice.StepFrac[c] = 0;
    MixVoice.VoiceEnd[c] = static_cast<uint16_t>(bytes.size());
    ChannelState.MixVolume[c] = mix_volume;
    ChannelState.ChannelActive[c] = 1;
    return block.segment;
  }

  std::vector<uint8_t> Out() const { return pm.recorder.levels; }

  test::PlayerMachine pm;
};

TEST_F(Mixer, OutputBytesOfOneAndFourVoices) {
  struct Case {
    const char* name;
    int voices;
    uint8_t sample_byte;
    int16_t mix_volume;
    uint8_t out;
  };
  const Case cases[] = {
      {"silent", 0, 0x00, 0, 0x80},
      {"7F at 64", 1, 0x7F, 64, 0x9F},
      {"80 at 64", 1, 0x80, 64, 0x60},
      {"01 at 64", 1, 0x01, 64, 0x80},
      {"FF at 64 rounds down", 1, 0xFF, 64, 0x7F},
      {"7F at 35", 1, 0x7F, 35, 0x91},
      {"four 7F at 64", 4, 0x7F, 64, 0xFF},
      {"four 80 at 64", 4, 0x80, 64, 0x00},
      {"volume 0", 4, 0x7F, 0, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pm.recorder.levels.clear();
    Run([&] {
      for (int v = 0; v < c.voices; ++v)
        SetVoice(v, std::vector<uint8_t>(8, c.sample_byte), c.mix_volume);
      DacOutputInterrupt();
    });
    ASSERT_EQ(Out().size(), 1u);
    EXPECT_EQ(Out()[0], c.out);
  }
}

TEST_F(Mixer, NonLoopedVoiceFallsSilentAfterItsLastByte) {
  Run([&] {
    SetVoice(0, {0x10, 0x20, 0x30, 0x7F}, 64);
    MixVoice.VoicePosition[0] = 2;
    DacOutputInterrupt();  // byte 2
    EXPECT_EQ(ChannelState.ChannelActive[0], 1);
    DacOutputInterrupt();  // byte 3; the new position equals the end
    EXPECT_EQ(ChannelState.ChannelActive[0], 0);
    EXPECT_EQ(ChannelState.MixVolume[0], 0);
    EXPECT_EQ(MixVoice.StepInt[0], 0);
    EXPECT_EQ(MixVoice.VoicePosition[0], 0);
    EXPECT_EQ(MixVoice.VoiceEnd[0], 4);
    DacOutputInterrupt();
    // A tick keeps the silent channel at 0 whatever its volume.
    ChannelState.Volume[0] = 64;
    PlayerState.SampleCountdown = 1;
    DacOutputInterrupt();
    EXPECT_EQ(ChannelState.MixVolume[0], 0);
  });
  EXPECT_EQ(Out(), (std::vector<uint8_t>{0x8C, 0x9F, 0x80, 0x80}));
}

TEST_F(Mixer, LoopedVoiceDropsItsOvershootAtTheLoopStart) {
  Run([&] {
    std::vector<uint8_t> bytes(300, 0);
    bytes[299] = 0x40;
    bytes[100] = 0x20;
    SetVoice(1, bytes, 64);
    SampleInfo.SampleLooped[0] = 1;
    SampleInfo.SampleLoopStart[0] = 100;
    ChannelState.ChannelSample[1] = 0;
    MixVoice.VoicePosition[1] = 299;
    MixVoice.VoiceFrac[1] = 0x8000;
    MixVoice.StepInt[1] = 2;
    MixVoice.StepFrac[1] = 0x8000;
    DacOutputInterrupt();
    EXPECT_EQ(MixVoice.VoicePosition[1], 100);
    EXPECT_EQ(MixVoice.VoiceFrac[1], 0);
    EXPECT_EQ(ChannelState.ChannelActive[1], 1);
    DacOutputInterrupt();
    EXPECT_EQ(MixVoice.VoicePosition[1], 102);
  });
  EXPECT_EQ(Out(), (std::vector<uint8_t>{0x80 + 0x40 / 4, 0x80 + 0x20 / 4}));
}

TEST_F(Mixer, PositionAtOrPastTheEndIsMixedAsSilence) {
  Run([&] {
    // 9xx put the position beyond a 300-byte sample.
    SetVoice(0, std::vector<uint8_t>(300, 0x7F), 64);
    MixVoice.VoicePosition[0] = 0x0A00;
    DacOutputInterrupt();
    EXPECT_EQ(PlayerLimitHits.ReadBeyondEnd, 1u);
    EXPECT_EQ(ChannelState.ChannelActive[0], 0);
    // A voice without sample data adds nothing at any volume.
    MixVoice.VoiceSegment[2] = 0;
    MixVoice.VoiceEnd[2] = 0xFFFF;
    MixVoice.StepInt[2] = 1;
    ChannelState.MixVolume[2] = 64;
    DacOutputInterrupt();
  });
  EXPECT_EQ(Out(), (std::vector<uint8_t>{0x80, 0x80}));
}

TEST_F(Mixer, VolumesAbove64AreMixedAt64) {
  Run([&] {
    SetVoice(0, std::vector<uint8_t>(8, 0x7F), 139);  // C FF at master volume 35
    DacOutputInterrupt();
    EXPECT_EQ(PlayerLimitHits.MixVolumeLimited, 1u);
    EXPECT_EQ(ChannelState.MixVolume[0], 139);
  });
  EXPECT_EQ(Out(), (std::vector<uint8_t>{0x9F}));
}

TEST_F(Mixer, FirstInterruptRunsATickAndThenEvery322nd) {
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(4000, 0x7F), 64).SetOrders({0});
  mod.SetNote(0, 0, 0, 1, 12);
  test::PlayerMachine with_song(mod);
  EXPECT_EQ(with_song.Run([](pc::Machine&) {
    DisableInterrupts();
    ASSERT_EQ(SelectDevice(0, 0x378), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    DacOutputInterrupt();
    EXPECT_EQ(PlayerState.OrderIndex, 0);
    EXPECT_EQ(PlayerState.Tick, 0);
    for (int i = 0; i < 321; ++i) DacOutputInterrupt();
    EXPECT_EQ(PlayerState.Tick, 0);
    DacOutputInterrupt();
    EXPECT_EQ(PlayerState.Tick, 1);
  }),
            0);
  // The note started by the first tick is heard in the first byte.
  ASSERT_EQ(with_song.recorder.levels.size(), 323u);
  EXPECT_EQ(with_song.recorder.levels[0], 0x9F);
}

}  // namespace
