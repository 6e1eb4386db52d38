// The GUS driver's register values, reset, presence test and uploads, seen
// as the port writes they make and the state they leave in the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/platform.h"
#include "gus/gus_rig.h"
#include "output/gus.h"
#include "player/state.h"

namespace gustest {
namespace {

// Drives the GUS driver inside a simulated machine and compares the port traffic it causes, and
// the state left in the card, with worked-out values. Each test builds a GusRig and runs its body
// as the machine's program, where GusInit comes first because it sets the port and whether a card
// was found. ClearLog then drops the setup traffic, so the log holds just the calls under test.
// Delays are counted through the PIT: each one writes the control word 34h (counter 0, mode 2) to
// port 43h.
size_t CountDelays(const GusRig& rig) {
  const std::vector<uint8_t> control = rig.Written(0x43);
  return static_cast<size_t>(std::count(control.begin(), control.end(), 0x34));
}

// The high register takes address >> 7 and the next register the low seven bits shifted left by 9.
// For 12345h that gives 0246h, and 45h << 9 = 8A00h.
TEST(GusDriver, SetAddressSplitsTheAddressOverTheRegisterPair) {
  struct Case {
    uint8_t reg;
    int32_t address;
    uint16_t high, low;
  };
  const Case cases[] = {{0x0A, 16, 0x0000, 0x2000},      {0x0A, 1000, 0x0007, 0xD000},
                        {0x0A, 0x40000, 0x0800, 0x0000}, {0x0A, 0xFFFFF, 0x1FFF, 0xFE00},
                        {0x02, 0x12345, 0x0246, 0x8A00}, {0x04, 0x7FFFF, 0x0FFF, 0xFE00}};
  // Braces are needed here: with parentheses and this single argument the line would declare a
  // function instead of a rig.
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine&) {
    // A failed ASSERT returns from the lambda only, which ends the machine's program; the test
    // function itself goes on after Run.
    ASSERT_EQ(GusInit(kBase), 1);
    for (const Case& c : cases) {
      rig.ClearLog();
      GusSelectVoice(3);
      GusSetAddress(c.reg, c.address);
      EXPECT_EQ(rig.writes,
                (std::vector<RegisterWrite>{{3, c.reg, c.high}, {3, uint8_t(c.reg + 1), c.low}}))
          << std::hex << c.address;
    }
    // The card reads the pair back as the same address.
    const pc::Gf1::VoiceView v = rig.card().voice(3);
    // Each register pair keeps the last case written to it, so the current address is FFFFFh and
    // not the earlier 0Ah values.
    EXPECT_EQ(v.start_address, 0x12345u);
    EXPECT_EQ(v.end_address, 0x7FFFFu);
    EXPECT_EQ(v.current_address, 0xFFFFFu);
  });
}

TEST(GusDriver, SetPeriodWritesTheFrequencyControl) {
  struct Case {
    uint16_t period;
    std::vector<uint16_t> written;
  };
  // The value is twice the rounded 3546836 / period * 512 / 44100. Period 428 gives 96.2, so 96 *
  // 2 = 00C0h. Period 1 gives 41179 * 2 = 82358, which overflows 16 bits and leaves 41B6h. Period
  // 0 writes nothing.
  const Case cases[] = {{428, {0x00C0}}, {113, {0x02D8}}, {856, {0x0060}}, {907, {0x005A}},
                        {2, {0xA0DA}},   {1, {0x41B6}},   {0, {}}};
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine&) {
    ASSERT_EQ(GusInit(kBase), 1);
    GusSelectVoice(1);
    PlayerState.GusRate = 44100;
    for (const Case& c : cases) {
      rig.ClearLog();
      GusSetPeriod(c.period);
      std::vector<RegisterWrite> expected;
      for (uint16_t value : c.written) expected.push_back({1, 0x01, value});
      EXPECT_EQ(rig.writes, expected) << c.period;
    }
    // Before a rate is set there is nothing to divide by: nothing is written.
    PlayerState.GusRate = 0;
    rig.ClearLog();
    GusSetPeriod(428);
    EXPECT_TRUE(rig.writes.empty());
  });
}

// A period stands for 3546836 / period sample bytes a second. The card moves
// a voice (register >> 1) / 512 bytes per output frame, so the nearest pitch
// it can play lies within half of that step: 2.3 cents at the top of the
// table, 19 at its lowest note.
TEST(GusDriver, EveryPeriodOfTheTablePlaysAtTheNearestPitchTheCardHolds) {
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine&) {
    ASSERT_EQ(GusInit(kBase), 1);
    GusWriteByte(kGusActiveVoices, 0x0D);  // 14 voices, as playback sets
    PlayerState.GusRate = 44100;
    GusSelectVoice(2);
    const double rate = rig.card().output_rate_hz();
    // The driver divides by GusRate while the card steps at its own output rate, so the pitch
    // comparison holds only if the two agree: 617400 / 14 = 44100.
    ASSERT_EQ(rate, PlayerState.GusRate);
    const double half_step = rate / 512 / 2;  // bytes a second
    for (int i = 0; i < 16 * 36; ++i) {
      const auto period = static_cast<uint16_t>(PeriodTable[i]);
      GusSetPeriod(period);
      // Bit 0 of the register is dropped, as the card ignores it. For period 428, 96 / 512 * 44100
      // = 8268.75 bytes a second against the wanted 8287.0, inside the half step of 43.07.
      const double played = (rig.card().voice(2).frequency >> 1) / 512.0 * rate;
      EXPECT_NEAR(played, 3546836.0 / period, half_step) << "period " << period;
    }
  });
}

TEST(GusDriver, SetVolumeFollowsTheFivePieceCurve) {
  struct Case {
    uint16_t level, value;
  };
  // The cases sit at both ends of the range and around changes of slope. Levels 1 to 16 climb by
  // 230h from a base of AA00h, so level 1 is AC30h, and the steps shrink to 48h near 64. Level 0
  // is a special case, 0000h rather than the base, and levels above 64 get the bare base AA00h.
  const Case cases[] = {{0, 0x0000},  {1, 0xAC30},  {15, 0xCAD0}, {16, 0xCD00},
                        {35, 0xDF80}, {47, 0xE580}, {48, 0xE600}, {58, 0xE9C0},
                        {59, 0xEA08}, {64, 0xEB70}, {65, 0xAA00}, {255, 0xAA00}};
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine&) {
    ASSERT_EQ(GusInit(kBase), 1);
    GusSelectVoice(0);
    for (const Case& c : cases) {
      rig.ClearLog();
      GusSetVolume(c.level);
      EXPECT_EQ(rig.writes, (std::vector<RegisterWrite>{{0, 0x09, c.value}})) << c.level;
    }
  });
}

TEST(GusDriver, InitFindsAndSizesTheCard) {
  struct Case {
    bool present;
    uint32_t kib;
    uint16_t port;
    uint16_t result;
    int32_t memory;
  };
  // Without a card at the asked port the memory size still comes out as 40000h, the same as for a
  // 256 KiB card, so the size alone doesn't tell whether one was found.
  const Case cases[] = {
      {true, 256, kBase, 1, 0x40000},
      {true, 512, kBase, 1, 0x80000},
      {true, 1024, kBase, 1, 0x100000},
      {false, 1024, kBase, 0, 0x40000},  // the bus reads FFh, never AAh
      {true, 1024, 0x220, 0, 0x40000},   // a card at another port
  };
  for (const Case& c : cases) {
    GusRig rig(test::ModBuilder(), c.kib, c.present);
    rig.Run([&](pc::Machine&) {
      EXPECT_EQ(GusInit(c.port), c.result);
      EXPECT_EQ(GusFound, c.result);
      EXPECT_EQ(PlayerState.GusPort, c.port);
      EXPECT_EQ(PlayerState.GusMemorySize, c.memory) << c.kib;
      // It goes through every step, found or not: the reset's 3033 delays.
      EXPECT_EQ(CountDelays(rig), 3033u);
      // The rig creates its card only when present, so card() must not be used otherwise. In the
      // last case the card exists at 240h, but the driver addressed 220h and never set it up.
      if (c.present && c.port == kBase) {
        EXPECT_EQ(rig.card().reset_register(), 0x07);
        EXPECT_EQ(rig.card().mix_control(), 0x09);
        for (int v = 0; v < 32; ++v) EXPECT_FALSE(rig.card().voice(v).playing) << v;
      }
    });
  }
}

TEST(GusDriver, ResetMakesThreeThousandAndThirtyThreeDelays) {
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine& m) {
    ASSERT_EQ(GusInit(kBase), 1);
    // GusInit has already run a reset of its own; without this the delays would be counted twice.
    rig.ClearLog();
    GusReset();
    EXPECT_EQ(CountDelays(rig), 3033u);
    // The delays leave counter 0 in mode 2 with reload B4B4h.
    EXPECT_EQ(m.pit_divisor(), 46260u);
    // Each voice: control and ramp stopped, a delay, and the same again.
    int voice = -1;
    std::vector<RegisterWrite> per_voice;
    for (const RegisterWrite& w : rig.writes) {
      // The log tags every write with the last selected voice, so writes to the card-wide reset
      // register 4Ch can carry 31 as well and are left out.
      if (w.voice == 31 && w.reg != 0x4C) per_voice.push_back(w);
      voice = std::max<int>(voice, w.voice);
    }
    EXPECT_EQ(voice, 31);
    EXPECT_EQ(per_voice,
              (std::vector<RegisterWrite>{
                  {31, 0x00, 0x03}, {31, 0x0D, 0x03}, {31, 0x00, 0x03}, {31, 0x0D, 0x03}}));
  });
}

TEST(GusDriver, UploadCarriesIntoTheHighAddressByteWithInterruptsOff) {
  GusRig rig{test::ModBuilder()};
  rig.Run([&](pc::Machine& m) {
    ASSERT_EQ(GusInit(kBase), 1);
    const FarPtr source = MemAlloc(3);
    PokeByte(source.segment, 0, 0x11);
    PokeByte(source.segment, 1, 0x22);
    PokeByte(source.segment, 2, 0x33);
    rig.ClearLog();
    // ClearLog leaves this counter alone, so it is zeroed by hand to count the upload's writes
    // only.
    rig.dram_writes_with_interrupts = 0;
    GusUpload(source, 0x1FFFF, 3);
    std::vector<RegisterWrite> address_writes;
    // The voice is set to 0 because a DRAM address belongs to no voice, and the log would
    // otherwise show whichever one was selected last.
    for (const RegisterWrite& w : rig.writes) address_writes.push_back({0, w.reg, w.value});
    // The full address is written again for every byte. From 1FFFFh to 20000h the low word wraps
    // to 0000h, and register 44h has to go from 01h to 02h with it.
    EXPECT_EQ(address_writes, (std::vector<RegisterWrite>{{0, 0x43, 0xFFFF},
                                                          {0, 0x44, 0x01},
                                                          {0, 0x43, 0x0000},
                                                          {0, 0x44, 0x02},
                                                          {0, 0x43, 0x0001},
                                                          {0, 0x44, 0x02}}));
    // Data bytes go to a port that the register log doesn't decode, so they are read from the raw
    // accesses.
    EXPECT_EQ(rig.Written(kBase + 0x107), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_EQ(rig.dram_writes_with_interrupts, 0);
    // The upload must also turn interrupts back on when it finishes, or the timer would stay
    // blocked.
    EXPECT_TRUE(m.interrupts_enabled());
    EXPECT_EQ(rig.card().dram_byte(0x1FFFF), 0x11);
    EXPECT_EQ(rig.card().dram_byte(0x20000), 0x22);
    EXPECT_EQ(rig.card().dram_byte(0x20001), 0x33);
  });
}

TEST(GusDriver, UploadBeyondTheCardsMemoryIsLostWithoutAliasing) {
  GusRig rig(test::ModBuilder(), 256);
  rig.Run([&](pc::Machine&) {
    ASSERT_EQ(GusInit(kBase), 1);
    // Marks at 0 and 1, where the two bytes past the end would land if addresses wrapped at 256
    // KiB.
    GusPoke(0, 0x5A);
    GusPoke(1, 0x5B);
    const FarPtr source = MemAlloc(4);
    for (uint16_t i = 0; i < 4; ++i) PokeByte(source.segment, i, 0x70);
    // 256 KiB ends at 3FFFFh, so the first two of the four bytes fit and those for 40000h and
    // 40001h are lost.
    GusUpload(source, 0x3FFFE, 4);
    EXPECT_EQ(GusPeek(0x3FFFE), 0x70);
    EXPECT_EQ(GusPeek(0x3FFFF), 0x70);
    EXPECT_EQ(GusPeek(0x40000), pc::Gf1::kUnpopulatedByte);
    EXPECT_EQ(GusPeek(0), 0x5A);
    EXPECT_EQ(GusPeek(1), 0x5B);
  });
}

TEST(GusDriver, WithoutACardNothingButInitReachesItsPorts) {
  GusRig rig(test::ModBuilder(), 1024, /*card_present=*/false);
  rig.Run([&](pc::Machine&) {
    ASSERT_EQ(GusInit(kBase), 0);
    rig.ClearLog();
    const FarPtr source = MemAlloc(16);
    GusSelectVoice(0);
    GusWriteByte(0x00, 0x00);
    GusWriteWord(0x01, 0x1234);
    GusPoke(16, 1);
    GusUpload(source, 16, 16);
    GusSetAddress(0x0A, 16);
    // With a rate of 0, GusSetPeriod would write nothing anyway; a real rate makes the missing
    // card the only reason for its silence.
    PlayerState.GusRate = 44100;
    GusSetPeriod(428);
    GusSetVolume(64);
    GusReset();
    // FFh is also what an empty bus reads, but the checks below show that it comes back without a
    // port access.
    EXPECT_EQ(GusPeek(0), 0xFF);
    EXPECT_EQ(rig.CardAccesses(), 0u);
    // Wider than the check above: it covers all ports, so GusReset may not run its PIT delays
    // either.
    EXPECT_TRUE(rig.accesses.empty());
  });
}

}  // namespace
}  // namespace gustest
