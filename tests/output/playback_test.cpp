// Choosing, starting and stopping the device: port traffic, timer, vector,
// and what happens when no device was found.
#include "output/playback.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "output/mixer.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/sequencer_gus.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

using Trace = std::vector<pc::PortAccess>;

bool Wrote(const Trace& trace, uint16_t port, uint8_t value) {
  for (const auto& a : trace) {
    if (a.write && a.port == port && a.value == value) return true;
  }
  return false;
}

// A register write of the GF1 at base 240h: register number, then its byte.
bool WroteGf1Register(const Trace& trace, uint8_t reg, uint8_t value) {
  for (size_t i = 0; i + 1 < trace.size(); ++i) {
    if (trace[i].write && trace[i].port == 0x343 && trace[i].value == reg && trace[i + 1].write &&
        trace[i + 1].port == 0x345 && trace[i + 1].value == value) {
      return true;
    }
  }
  return false;
}

int AccessesIn(const Trace& trace, uint16_t first, uint16_t last) {
  int n = 0;
  for (const auto& a : trace) n += (a.port >= first && a.port <= last) ? 1 : 0;
  return n;
}

test::ModBuilder ToneModule() {
  test::ModBuilder mod;
  test::SampleHeader h;
  h.length_words = 50;
  h.volume = 64;
  h.loop_start = 0;
  h.loop_length = 50;
  std::vector<uint8_t> square(100);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 0x40 : 0xC0;
  mod.SetSample(0, h, square).SetOrders({0});
  mod.SetNote(0, 0, 0, 1, 24);
  return mod;
}

TEST(SelectDevice, DacAndUnknownTypesTouchNoPort) {
  test::PlayerMachine pm;
  Trace trace;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    EXPECT_EQ(SelectDevice(3, 0x220), 0);
    EXPECT_EQ(PlayerState.DeviceType, 0);
    EXPECT_EQ(PlayerState.MasterVolume, 64);
    PlayerState.MasterVolume = 35;
    EXPECT_EQ(SelectDevice(0, 0x3BC), 1);
    EXPECT_EQ(PlayerState.DeviceType, 0);
    EXPECT_EQ(PlayerState.OutputPort, 0x3BC);
    EXPECT_EQ(PlayerState.MasterVolume, 64);
  }),
            0);
  EXPECT_TRUE(trace.empty());
}

TEST(StartPlayback, SoundBlasterTurnsTheSpeakerOnAndTakesTheTimer) {
  test::PlayerMachine pm(ToneModule());
  Trace trace;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ASSERT_EQ(SelectDevice(1, 0x220), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    DisableInterrupts();
    EXPECT_EQ(StartPlayback(16100), 1);
    EXPECT_EQ(PlayerState.SamplesPerTick, 322);
    EXPECT_EQ(PlayerState.BaseSamplesPerTick, 322);
    EXPECT_EQ(GetInterruptVector(8), &SbOutputInterrupt);
    EXPECT_EQ(PlayerState.SavedTimerVector, pc::Machine::BiosTimerHandler());
    RestoreInterrupts(true);
    DelayMs(60);  // the count takes effect at the next reload
    EXPECT_EQ(m.pit_divisor(), 74u);
  }),
            0);
  // D1h once, after a status read that found the DSP ready.
  int speaker_on = 0;
  size_t first_write = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].write && trace[i].port == 0x22C && trace[i].value == 0xD1) ++speaker_on;
    if (trace[i].write && first_write == trace.size()) first_write = i;
  }
  EXPECT_EQ(speaker_on, 1);
  ASSERT_GT(first_write, 0u);
  EXPECT_EQ(trace[first_write].value, 0xD1);
  EXPECT_EQ(trace[first_write - 1].port, 0x22C);
  EXPECT_FALSE(trace[first_write - 1].write);
  EXPECT_EQ(trace[first_write - 1].value & 0x80, 0);
}

TEST(StartPlayback, GusStartsTheCardThenTheTimerAt50Hz) {
  test::PlayerMachine pm(ToneModule());
  Trace trace;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    DisableInterrupts();
    EXPECT_EQ(StartPlayback(16100), 1);
    EXPECT_EQ(PlayerState.MixRate, 16100);
    EXPECT_EQ(PlayerState.SamplesPerTick, 0);
    EXPECT_EQ(PlayerState.GusRate, 44100);
    EXPECT_EQ(GetInterruptVector(8), &GusTimerInterrupt);
    RestoreInterrupts(true);
    DelayMs(100);
    EXPECT_EQ(m.pit_divisor(), 23863u);
    m.SetPortTrace(nullptr);
    StopPlayback();
    DelayMs(100);
    EXPECT_EQ(m.pit_divisor(), 65536u);
  }),
            0);
  EXPECT_TRUE(WroteGf1Register(trace, 0x0E, 13));
  EXPECT_TRUE(WroteGf1Register(trace, 0x4C, 3));
  EXPECT_TRUE(Wrote(trace, 0x40, 0x37));
}

TEST(StopPlayback, GusLeavesTheStandardRateAfterTheCardReset) {
  test::PlayerMachine pm(ToneModule());
  Trace trace;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    DelayMs(50);
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    StopPlayback();
  }),
            0);
  std::vector<uint8_t> counter0;
  for (const auto& a : trace) {
    if (a.write && a.port == 0x40) counter0.push_back(static_cast<uint8_t>(a.value));
  }
  ASSERT_GE(counter0.size(), 4u);
  EXPECT_EQ(counter0[counter0.size() - 2], 0x00);
  EXPECT_EQ(counter0.back(), 0x00);
}

TEST(StopPlayback, SoundBlasterPutsTimerVectorDspAndClockBack) {
  test::PlayerMachine pm(ToneModule());
  Trace trace;
  uint32_t ticks_while_playing = 0;
  pc::DosDateTime dos;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ASSERT_EQ(SelectDevice(1, 0x220), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    const uint32_t ticks_before = m.bios().tick_count();
    DelayMs(500);
    ticks_while_playing = m.bios().tick_count() - ticks_before;
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    StopPlayback();
    m.SetPortTrace(nullptr);
    EXPECT_EQ(GetInterruptVector(8), pc::Machine::BiosTimerHandler());
    DelayMs(100);
    EXPECT_EQ(m.pit_divisor(), 65536u);
    dos = m.dos().date_time();
  }),
            0);
  // The DOS clock stood still while the player had the timer.
  EXPECT_EQ(ticks_while_playing, 0u);
  // 500 ms at about 16124 bytes a second, less up to one 18.2 Hz period
  // before the new count took effect.
  EXPECT_GT(pm.recorder.levels.size(), 7100u);
  EXPECT_LE(pm.recorder.levels.size(), 8063u);
  // Timer first, then the DSP reset.
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace[0].port, 0x40);
  EXPECT_TRUE(Wrote(trace, 0x226, 0x01));
  EXPECT_TRUE(Wrote(trace, 0x226, 0x00));
  // The DOS clock was set from the RTC (fixed start 1995-06-14 20:15:00).
  EXPECT_EQ(dos.year, 1995);
  EXPECT_EQ(dos.month, 6);
  EXPECT_EQ(dos.day, 14);
  EXPECT_EQ(dos.hours, 20);
  EXPECT_EQ(dos.minutes, 15);
}

TEST(StartPlayback, WithoutAFoundDeviceNothingIsDrivenAndStopIsSafe) {
  struct Case {
    const char* name;
    bool select;  // false: StartPlayback without any SelectDevice
    uint16_t type;
    uint16_t port;
  };
  const Case cases[] = {
      {"no Sound Blaster at 220h", true, 1, 0x220},
      {"no GUS at 240h", true, 2, 0x240},
      {"no device chosen", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PlayerMachine pm(ToneModule());
    pm.config().sb.present = false;
    pm.config().gus.present = false;
    Trace trace;
    EXPECT_EQ(pm.Run([&](pc::Machine& m) {
      if (c.select) {
        EXPECT_EQ(SelectDevice(c.type, c.port), 0);
      }
      EXPECT_EQ(LoadModule("TEST.MOD"), 1);
      m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
      const uint32_t divisor = m.pit_divisor();
      EXPECT_EQ(StartPlayback(16100), 0);
      EXPECT_EQ(GetInterruptVector(8), pc::Machine::BiosTimerHandler());
      const uint32_t ticks_before = m.bios().tick_count();
      DelayMs(200);
      EXPECT_EQ(m.pit_divisor(), divisor);
      EXPECT_GT(m.bios().tick_count(), ticks_before);  // the BIOS handler kept counting
      StopPlayback();
      EXPECT_EQ(GetInterruptVector(8), pc::Machine::BiosTimerHandler());
      DelayMs(100);
      EXPECT_EQ(m.pit_divisor(), 65536u);
    }),
              0);
    EXPECT_EQ(AccessesIn(trace, 0x0000, 0x001F), 0);  // no DAC at port 0
    EXPECT_EQ(AccessesIn(trace, 0x0210, 0x026F), 0);
    EXPECT_EQ(AccessesIn(trace, 0x0340, 0x034F), 0);
    EXPECT_TRUE(pm.recorder.levels.empty());
  }
}

TEST(StartPlayback, SoftwareRateZeroStartsNothing) {
  test::PlayerMachine pm;
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    ASSERT_EQ(SelectDevice(0, 0x378), 1);
    EXPECT_EQ(StartPlayback(0), 0);
    EXPECT_EQ(PlayerState.MixRate, 0);
    EXPECT_EQ(GetInterruptVector(8), pc::Machine::BiosTimerHandler());
  }),
            0);
}

TEST(DacOutputInterrupt, WritesOneByteAnInterruptToItsPort) {
  test::PlayerMachine pm(ToneModule());
  int dac_writes = 0;
  double elapsed_s = 0;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ASSERT_EQ(SelectDevice(0, 0x378), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    DelayMs(60);  // the new count takes effect at the next reload
    m.SetPortTrace([&](const pc::PortAccess& a) { dac_writes += (a.write && a.port == 0x378); });
    const double start = m.now_seconds();
    DelayMs(100);
    elapsed_s = m.now_seconds() - start;
    m.SetPortTrace(nullptr);
    StopPlayback();
  }),
            0);
  EXPECT_NEAR(dac_writes, elapsed_s * 1193182.0 / 74.0, 1.5);
  ASSERT_GT(pm.recorder.levels.size(), 100u);
  // The tone: a 100-byte square wave at about 16124 / (100 / step) Hz.
  EXPECT_EQ(pm.recorder.levels[0], 0x80 + 0x40 / 4);
}

}  // namespace
