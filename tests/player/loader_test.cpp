// The module loader: file layouts, header fields, pattern conversion, the
// sample placement of both paths, and the failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "output/gus.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

using test::ModBuilder;
using test::PlayerMachine;
using test::SampleHeader;

std::vector<uint8_t> Ramp(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Loads "TEST.MOD" on the software path (a DAC) and runs `check` in the
// machine afterwards. Returns the program's exit code.
int LoadSoft(PlayerMachine& pm, uint16_t expected, const std::function<void()>& check = {}) {
  return pm.Run([&](pc::Machine&) {
    SelectDevice(0, 0x378);
    EXPECT_EQ(LoadModule("TEST.MOD"), expected);
    if (check) check();
  });
}

uint8_t PatternByte(int pattern, int offset) {
  const FarPtr block = Song.PatternData[pattern];
  return PeekByte(block.segment, static_cast<uint16_t>(block.offset + offset));
}

TEST(LoadModule, ReadsThe31SampleLayout) {
  ModBuilder mod(31, "M.K.");
  mod.SetTitle("a poem in four parts");
  SampleHeader h;
  h.length_words = 150;
  h.finetune = 0x0E;
  h.volume = 40;
  h.loop_start = 10;
  h.loop_length = 20;
  mod.SetSample(0, h, Ramp(300, 5));
  mod.SetSampleData(30, Ramp(8, 100), 64);
  mod.SetOrders({0});
  mod.SetNote(0, 0, 1, 1, 12, 0xC, 0x20);
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(std::string(Song.SongTitle, 20), "a poem in four parts");
                       EXPECT_EQ(Song.SampleCount, 31);
                       EXPECT_EQ(Song.SongLength, 1);
                       EXPECT_EQ(Song.HighestPattern, 0);
                       EXPECT_EQ(SampleInfo.SampleFinetune[0], 0x0E);
                       EXPECT_EQ(SampleInfo.SampleVolume[0], 40);
                       // Loop values are doubled: loop 20..60; the voice ends at the loop's end.
                       EXPECT_EQ(SampleInfo.SampleLoopStart[0], 20);
                       EXPECT_EQ(SampleInfo.SampleLoopLength[0], 40);
                       EXPECT_EQ(SampleInfo.SampleLooped[0], 1);
                       EXPECT_EQ(SampleInfo.SampleLength[0], 60);
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[0], 0), 5);
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[0], 299),
                                 static_cast<uint8_t>(5 + 299));
                       // The last sample's bytes come last in the file.
                       EXPECT_EQ(SampleInfo.SampleLength[30], 8);
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[30], 7), 107);
                       // Channel 1 of row 0: sample 1, note 13 (period 428), C20.
                       EXPECT_EQ(PatternByte(0, 4), 1);
                       EXPECT_EQ(PatternByte(0, 5), 13);
                       EXPECT_EQ(PatternByte(0, 6), 0xC);
                       EXPECT_EQ(PatternByte(0, 7), 0x20);
                       EXPECT_EQ(Song.SongLoaded, 1);
                     }),
            0);
}

TEST(LoadModule, ReadsThe15SampleLayoutWithByteLoopValues) {
  ModBuilder mod(15);
  SampleHeader looped;
  looped.length_words = 100;
  looped.loop_start = 50;
  looped.loop_length = 3;  // bytes, not doubled: a loop
  SampleHeader short_loop = looped;
  short_loop.loop_length = 2;  // not a loop
  mod.SetSample(0, looped, Ramp(200));
  mod.SetSample(14, short_loop, Ramp(200, 1));
  mod.SetSongLength(2).SetOrder(0, 1).SetOrder(1, 0);
  mod.SetNote(1, 63, 3, 15, 35);
  ASSERT_EQ(mod.SongLengthOffset(), 470u);
  ASSERT_EQ(mod.PatternOffset(0), 600u);
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(Song.SampleCount, 15);
                       EXPECT_EQ(Song.SongLength, 2);
                       EXPECT_EQ(Song.Orders[0], 1);
                       EXPECT_EQ(Song.HighestPattern, 1);
                       EXPECT_EQ(SampleInfo.SampleLoopStart[0], 50);
                       EXPECT_EQ(SampleInfo.SampleLoopLength[0], 3);
                       EXPECT_EQ(SampleInfo.SampleLooped[0], 1);
                       EXPECT_EQ(SampleInfo.SampleLength[0], 53);
                       EXPECT_EQ(SampleInfo.SampleLooped[14], 0);
                       EXPECT_EQ(SampleInfo.SampleLength[14], 200);
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[14], 0), 1);
                       // Pattern 1, row 63, channel 3.
                       EXPECT_EQ(PatternByte(1, 63 * 16 + 12), 15);
                       EXPECT_EQ(PatternByte(1, 63 * 16 + 13), 36);
                       // Entries beyond the module's samples stay zero.
                       EXPECT_EQ(SampleInfo.SampleLength[15], 0);
                       EXPECT_EQ(SampleInfo.SampleSegment[15], 0);
                     }),
            0);
}

TEST(LoadModule, SignatureDecidesTheSampleCount) {
  struct Case {
    const char* signature;
    bool long_layout;  // written at 1080 of a 31-sample file, else inside pattern 0
    uint16_t result;
    uint16_t sample_count;
  };
  const Case cases[] = {
      {"M.K.", true, 1, 31},  {"FLT4", true, 1, 31}, {"m.k.", false, 1, 15},
      {"M!K!", false, 1, 15}, {"6CHN", true, 0, 0},  {"8CHN", true, 0, 0},
      {"FLT8", true, 0, 0},   {"FLT8", false, 0, 0}, {"flt4", false, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    ModBuilder mod = c.long_layout ? ModBuilder(31, c.signature) : ModBuilder(15);
    if (!c.long_layout) {
      // 1080 is 480 bytes into pattern 0 of a 15-sample file: row 30, channel 0.
      mod.SetRawCell(0, 30, 0, static_cast<uint8_t>(c.signature[0]),
                     static_cast<uint8_t>(c.signature[1]), static_cast<uint8_t>(c.signature[2]),
                     static_cast<uint8_t>(c.signature[3]));
    }
    mod.SetOrders({0});
    PlayerMachine pm(mod);
    EXPECT_EQ(LoadSoft(pm, c.result, [&] { EXPECT_EQ(Song.SampleCount, c.sample_count); }), 0);
  }
}

TEST(LoadModule, SongLengthZeroIsRefusedAfterTheHeaders) {
  ModBuilder mod;
  mod.SetTitle("zero");
  mod.SetSampleData(0, Ramp(64), 70);
  mod.SetSongLength(0);
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 0,
                     [] {
                       EXPECT_EQ(Song.SampleCount, 31);
                       EXPECT_EQ(Song.SongTitle[0], 'z');
                       EXPECT_EQ(SampleInfo.SampleLength[0], 64);
                       EXPECT_EQ(SampleInfo.SampleVolume[0], 64);
                       EXPECT_EQ(Song.PatternData[0].segment, 0);
                       EXPECT_EQ(Song.SongLoaded, 0);
                     }),
            0);
}

TEST(LoadModule, HighestPatternCountsAll128Orders) {
  ModBuilder mod;
  mod.SetSongLength(2).SetOrder(0, 0).SetOrder(1, 1).SetOrder(100, 7);
  mod.SetNote(7, 0, 0, 1, 0);
  mod.SetSampleData(0, Ramp(16, 9));
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(Song.HighestPattern, 7);
                       for (int p = 0; p <= 7; ++p) EXPECT_NE(Song.PatternData[p].segment, 0) << p;
                       EXPECT_EQ(Song.PatternData[8].segment, 0);
                       EXPECT_EQ(PatternByte(7, 1), 1);  // note 1 in pattern 7
                       // The sample bytes follow pattern 7.
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[0], 0), 9);
                     }),
            0);
}

TEST(LoadModule, VolumesAbove64BecomeAnd64Stays64) {
  const uint8_t volumes[] = {0, 1, 64, 65, 200, 255};
  ModBuilder mod;
  for (int i = 0; i < 6; ++i) {
    SampleHeader h;
    h.volume = volumes[i];
    mod.SetSample(i, h);
  }
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       const uint8_t expected[] = {0, 1, 64, 64, 64, 64};
                       for (int i = 0; i < 6; ++i)
                         EXPECT_EQ(SampleInfo.SampleVolume[i], expected[i]) << i;
                     }),
            0);
}

TEST(LoadModule, LoopFlagAndEndOffsetOnTheSoftwarePath) {
  struct Case {
    uint16_t loop_start_words;
    uint16_t loop_length_words;
    uint8_t looped;
    uint16_t end;  // SampleLength afterwards
  };
  // A 31-sample file: loop values in words. Stored length 400 bytes.
  const Case cases[] = {
      {0, 0, 0, 400},     {0, 1, 0, 400},     // 2 bytes: not a loop
      {0, 2, 1, 4},       {50, 100, 1, 300},  // loop start 100, length 200
      {100, 100, 1, 400},                     // ends exactly at the last byte
  };
  ModBuilder mod;
  for (int i = 0; i < 5; ++i) {
    SampleHeader h;
    h.length_words = 200;
    h.loop_start = cases[i].loop_start_words;
    h.loop_length = cases[i].loop_length_words;
    mod.SetSample(i, h, Ramp(400));
  }
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [&] {
                       for (int i = 0; i < 5; ++i) {
                         EXPECT_EQ(SampleInfo.SampleLooped[i], cases[i].looped) << i;
                         EXPECT_EQ(SampleInfo.SampleLength[i], cases[i].end) << i;
                       }
                       EXPECT_EQ(PlayerLimitHits.LoopClipped + PlayerLimitHits.LoopDropped, 0u);
                     }),
            0);
}

TEST(LoadModule, EmptySampleGetsLengthOneAndNoBlock) {
  ModBuilder mod;
  SampleHeader empty_looped;
  empty_looped.loop_start = 0;
  empty_looped.loop_length = 4;
  mod.SetSample(0, SampleHeader{});
  mod.SetSample(1, empty_looped);
  mod.SetSampleData(2, Ramp(10, 1));
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(SampleInfo.SampleLength[0], 1);
                       EXPECT_EQ(SampleInfo.SampleSegment[0], 0);
                       EXPECT_EQ(SampleInfo.SampleData[0].segment, 0);
                       // A loop on a sample without bytes has nothing to repeat.
                       EXPECT_EQ(SampleInfo.SampleLength[1], 1);
                       EXPECT_EQ(SampleInfo.SampleLooped[1], 0);
                       EXPECT_EQ(PlayerLimitHits.LoopDropped, 1u);
                       // The next sample's bytes are read from where the empty ones would be.
                       EXPECT_EQ(PeekByte(SampleInfo.SampleSegment[2], 0), 1);
                     }),
            0);
}

TEST(LoadModule, LoopsBeyondTheStoredBytesAreCutToThem) {
  ModBuilder mod;
  SampleHeader h;
  h.length_words = 50;  // 100 bytes
  h.loop_start = 25;    // byte 50
  h.loop_length = 100;  // 200 bytes: would end at 250
  mod.SetSample(0, h, Ramp(100));
  h.loop_start = 60;  // byte 120: beyond the data
  h.loop_length = 10;
  mod.SetSample(1, h, Ramp(100));
  h.loop_start = 0x8000;  // byte 65536 wraps to 0 in 16 bits; the loop end does not
  h.loop_length = 4;
  mod.SetSample(2, h, Ramp(100));
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(SampleInfo.SampleLooped[0], 1);
                       EXPECT_EQ(SampleInfo.SampleLoopStart[0], 50);
                       EXPECT_EQ(SampleInfo.SampleLoopLength[0], 50);
                       EXPECT_EQ(SampleInfo.SampleLength[0], 100);
                       EXPECT_EQ(SampleInfo.SampleLooped[1], 0);
                       EXPECT_EQ(SampleInfo.SampleLength[1], 100);
                       EXPECT_EQ(SampleInfo.SampleLoopStart[2], 0);
                       EXPECT_EQ(SampleInfo.SampleLength[2], 8);
                       EXPECT_EQ(PlayerLimitHits.LoopClipped, 1u);
                       EXPECT_EQ(PlayerLimitHits.LoopDropped, 1u);
                     }),
            0);
}

TEST(LoadModule, ConvertsPeriodsToNotesAndSplitsSampleNumbers) {
  struct Case {
    uint16_t period;
    uint8_t note;
  };
  const Case cases[] = {{0, 0},   {856, 1},  {900, 1},  {4095, 1}, {830, 2}, {808, 2},
                        {807, 3}, {428, 13}, {114, 36}, {113, 36}, {112, 0}, {1, 0}};
  ModBuilder mod;
  int row = 0;
  for (const Case& c : cases) mod.SetCell(0, row++, 0, 0, c.period, 0, 0);
  mod.SetRawCell(0, 20, 0, 0x10, 0x00, 0xF0, 0x00);  // sample 31
  mod.SetRawCell(0, 21, 0, 0xE0, 0x00, 0x0B, 0x7F);  // sample 0; bits 7..5 of byte 0 ignored
  mod.SetRawCell(0, 22, 2, 0x0F, 0xFF, 0x3C, 0x42);  // period 4095, sample 3, effect C, 42
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [&] {
                       for (size_t i = 0; i < std::size(cases); ++i) {
                         EXPECT_EQ(PatternByte(0, static_cast<int>(i) * 16 + 1), cases[i].note)
                             << "period " << cases[i].period;
                       }
                       EXPECT_EQ(PatternByte(0, 20 * 16), 31);
                       EXPECT_EQ(PatternByte(0, 21 * 16), 0);
                       EXPECT_EQ(PatternByte(0, 21 * 16 + 2), 0x0B);
                       EXPECT_EQ(PatternByte(0, 21 * 16 + 3), 0x7F);
                       const int at = 22 * 16 + 8;
                       EXPECT_EQ(PatternByte(0, at), 3);
                       EXPECT_EQ(PatternByte(0, at + 1), 1);
                       EXPECT_EQ(PatternByte(0, at + 2), 0xC);
                       EXPECT_EQ(PatternByte(0, at + 3), 0x42);
                     }),
            0);
}

TEST(LoadModule, FileThatCannotBeOpenedGivesZero) {
  PlayerMachine pm;
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    EXPECT_EQ(LoadModule("NOSUCH.MOD"), 0);
    EXPECT_EQ(Song.SampleCount, 0);
  }),
            0);
}

TEST(LoadModule, TruncatedFilesEndTheProgramWithTheReadError) {
  ModBuilder mod;
  mod.SetSampleData(0, Ramp(1000));
  mod.SetOrders({0, 1});
  const std::vector<uint8_t> full = mod.Bytes();
  // Cut inside the sample bytes, inside the patterns, and before the signature.
  for (size_t keep : {full.size() - 1, mod.PatternOffset(1) + 10, size_t{1000}}) {
    SCOPED_TRACE(keep);
    PlayerMachine pm(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(keep)));
    bool returned = false;
    EXPECT_EQ(pm.Run([&](pc::Machine&) {
      LoadModule("TEST.MOD");
      returned = true;
    }),
              100);
    EXPECT_FALSE(returned);
  }
}

TEST(LoadModule, MemoryShortGivesZeroWithoutARunError) {
  // Three patterns, but heap room for about one.
  ModBuilder patterns;
  patterns.SetOrders({0, 1, 2});
  PlayerMachine short_for_patterns(patterns);
  short_for_patterns.config().memory_kib = 102;
  EXPECT_EQ(LoadSoft(short_for_patterns, 0,
                     [] {
                       EXPECT_NE(Song.PatternData[0].segment, 0);
                       EXPECT_EQ(Song.PatternData[2].segment, 0);
                       EXPECT_EQ(Song.SongLoaded, 0);
                     }),
            0);

  // Patterns fit, a 30000-byte sample does not.
  ModBuilder sample;
  sample.SetOrders({0});
  sample.SetSampleData(0, Ramp(30000));
  PlayerMachine short_for_sample(sample);
  short_for_sample.config().memory_kib = 110;
  EXPECT_EQ(LoadSoft(short_for_sample, 0, [] { EXPECT_EQ(SampleInfo.SampleSegment[0], 0); }), 0);
}

TEST(LoadModule, ModulesBeyondTheDataModelAreRefused) {
  // An order naming pattern 100 does not fit the 100 pattern blocks.
  ModBuilder patterns;
  patterns.SetSongLength(1).SetOrder(0, 0).SetOrder(127, 100).SetPatternCount(1);
  PlayerMachine pm_patterns(patterns);
  EXPECT_EQ(LoadSoft(pm_patterns, 0,
                     [] {
                       EXPECT_EQ(PlayerLimitHits.PatternNumberRefused, 1u);
                       EXPECT_EQ(Song.PatternData[0].segment, 0);
                     }),
            0);

  // 32768 words would wrap the 16-bit length to 0.
  ModBuilder long_sample;
  SampleHeader h;
  h.length_words = 0x8000;
  long_sample.SetSample(3, h).SetOrders({0});
  PlayerMachine pm_long(long_sample);
  EXPECT_EQ(LoadSoft(pm_long, 0, [] { EXPECT_EQ(PlayerLimitHits.SampleSizeRefused, 1u); }), 0);
}

TEST(LoadModule, OutOfRangeHeaderValuesAreKeptOrClamped) {
  ModBuilder mod;
  mod.SetSampleData(0, Ramp(20), 64, 0x1F);
  mod.SetSongLength(200).SetOrder(0, 0);
  PlayerMachine pm(mod);
  EXPECT_EQ(LoadSoft(pm, 1,
                     [] {
                       EXPECT_EQ(Song.SongLength, 128);
                       EXPECT_EQ(PlayerLimitHits.SongLengthClamped, 1u);
                       EXPECT_EQ(SampleInfo.SampleFinetune[0], 0x1F);  // stored whole
                     }),
            0);
}

TEST(LoadModule, GusPathLaysTheSamplesOutInCardMemory) {
  ModBuilder mod;
  mod.SetSampleData(0, Ramp(1000, 3));
  mod.SetSample(1, SampleHeader{});  // empty
  SampleHeader looped;
  looped.length_words = 50;
  looped.loop_start = 10;
  looped.loop_length = 20;
  mod.SetSample(2, looped, Ramp(100, 7));
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    // Each sample is followed by one byte of its own.
    EXPECT_EQ(SampleInfo.GusStart[0], 16);
    EXPECT_EQ(SampleInfo.GusLoopStart[0], 16);
    EXPECT_EQ(SampleInfo.GusEnd[0], 1015);
    EXPECT_EQ(SampleInfo.GusStart[1], 0);
    EXPECT_EQ(SampleInfo.GusLoopStart[1], 0);
    EXPECT_EQ(SampleInfo.GusEnd[1], 0);
    EXPECT_EQ(SampleInfo.GusStart[2], 1017);
    EXPECT_EQ(SampleInfo.SampleLooped[2], 1);
    EXPECT_EQ(SampleInfo.GusLoopStart[2], 1037);
    EXPECT_EQ(SampleInfo.GusEnd[2], 1076);
    EXPECT_EQ(PlayerState.GusUploadAddress, 1118);
    // The software path's fields are left alone.
    EXPECT_EQ(SampleInfo.SampleLength[0], 1000);
    EXPECT_EQ(SampleInfo.SampleLength[1], 0);
    EXPECT_EQ(SampleInfo.SampleSegment[0], 0);
    // The bytes reached the card, after 16 silent ones.
    EXPECT_EQ(GusPeek(15), 0);
    EXPECT_EQ(GusPeek(16), 3);
    EXPECT_EQ(GusPeek(1015), static_cast<uint8_t>(3 + 999));
    EXPECT_EQ(GusPeek(1017), 7);
    EXPECT_EQ(GusPeek(1116), 7 + 99);
    // After each sample's last byte played, what the card interpolates
    // towards: silence after the one-shot sample; the loop's first byte
    // after the loop, which ends before its sample does; silence after that.
    EXPECT_EQ(GusPeek(1016), 0);
    EXPECT_EQ(GusPeek(1077), 7 + 20);
    EXPECT_EQ(GusPeek(1117), 0);
  }),
            0);
}

TEST(LoadModule, GusPathRefusesASampleLargerThanItsTransferBuffer) {
  ModBuilder mod;
  SampleHeader h;
  h.length_words = 32766;  // 65532 bytes: more than the 65528-byte buffer
  mod.SetSampleData(0, Ramp(10)).SetSample(1, h).SetOrders({0});
  PlayerMachine pm(mod);
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    const uint32_t free_before = MemMaxAvail();
    EXPECT_EQ(LoadModule("TEST.MOD"), 0);
    EXPECT_EQ(PlayerLimitHits.SampleSizeRefused, 1u);
    EXPECT_EQ(SampleInfo.GusStart[0], 16);
    // The transfer buffer went back to the heap; the pattern block stays.
    EXPECT_GE(MemMaxAvail() + 1024 + 64, free_before);
  }),
            0);
}

TEST(LoadModule, GusPathWithoutACardSendsNothingToItsPorts) {
  ModBuilder mod;
  mod.SetSampleData(0, Ramp(100));
  mod.SetOrders({0});
  PlayerMachine pm(mod);
  pm.config().gus.present = false;
  int gus_port_accesses = 0;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    EXPECT_EQ(SelectDevice(2, 0x240), 0);
    m.SetPortTrace([&](const pc::PortAccess& a) {
      if (a.port >= 0x240 && a.port < 0x350) ++gus_port_accesses;
    });
    EXPECT_EQ(LoadModule("TEST.MOD"), 1);
    EXPECT_EQ(SampleInfo.GusStart[0], 16);
  }),
            0);
  EXPECT_EQ(gus_port_accesses, 0);
}

}  // namespace
