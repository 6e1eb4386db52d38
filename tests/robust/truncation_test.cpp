// A module file that breaks off anywhere ends the program with run-time
// error 100 (disk read error) before LoadModule returns, on both paths: cut
// at every boundary of the file's parts and at points inside each part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

using test::ModBuilder;
using test::SampleHeader;

struct Cut {
  size_t keep;  // bytes left of the file
  std::string where;
};

// Two patterns and four samples: 1000 bytes, empty, 64 looped, 2 bytes.
ModBuilder CutModule(int sample_count) {
  ModBuilder mod(sample_count);
  mod.SetTitle("truncated");
  mod.SetSampleData(0, std::vector<uint8_t>(1000, 0x11));
  SampleHeader looped;
  looped.length_words = 32;
  // In the file's units, words for 31 samples and bytes for 15, so either way the loop covers all
  // 64 stored bytes.
  looped.loop_length = sample_count == 31 ? 32 : 64;
  mod.SetSample(2, looped, std::vector<uint8_t>(64, 0x22));
  // Two bytes are one word, the shortest sample that still has data. Sample 1 is never set and so
  // stays empty.
  mod.SetSampleData(3, {0x33, 0x44});
  mod.SetOrders({0, 1});
  // The second note sits in the last row and channel, the final cell of the last pattern.
  mod.SetNote(0, 0, 0, 1, 12).SetNote(1, 63, 3, 3, 24);
  return mod;
}

// Offsets come from the builder, so one list of cuts serves both header sizes. Each `keep` must
// stay below the file's length, or nothing would be cut off.
std::vector<Cut> CutsOf(const ModBuilder& mod, int sample_count) {
  std::vector<Cut> cuts = {
      {0, "empty file"}, {1, "in the title"}, {19, "in the title"}, {20, "after the title"}};
  for (int i = 0; i < sample_count; ++i) {
    const size_t header = mod.HeaderOffset(i);
    cuts.push_back({header + 1, "in header " + std::to_string(i)});
    // The length word is at bytes 22 and 23 of the 30-byte header, so this cut keeps its first
    // byte and loses the second.
    cuts.push_back({header + 23, "in the length of header " + std::to_string(i)});
    cuts.push_back({header + 30, "after header " + std::to_string(i)});
  }
  const size_t length = mod.SongLengthOffset();
  cuts.push_back({length + 1, "after the song length"});
  cuts.push_back({length + 2, "after the restart byte"});
  // Two bytes precede the 128 orders: 66 keeps 64 of them, 129 keeps 127 and 130 keeps all.
  cuts.push_back({length + 66, "in the orders"});
  cuts.push_back({length + 129, "before the last order"});
  cuts.push_back({length + 130, "after the orders"});
  // With 31 samples the signature fills bytes 1080 to 1083, so these cuts leave one and three of
  // its bytes. A 15-sample file has none; its patterns follow the orders.
  if (sample_count == 31) {
    cuts.push_back({1081, "in the signature"});
    cuts.push_back({1083, "before the signature's last byte"});
  }
  for (int p = 0; p < 2; ++p) {
    const size_t pattern = mod.PatternOffset(p);
    const std::string name = "pattern " + std::to_string(p);
    cuts.push_back({pattern, "before " + name});
    cuts.push_back({pattern + 1, "after the first byte of " + name});
    cuts.push_back({pattern + 512, "in the middle of " + name});
    cuts.push_back({pattern + 1023, "before the last byte of " + name});
  }
  size_t sample = mod.SampleDataOffset();
  // These sizes must match the samples in CutModule, in the same order. The empty one is skipped
  // because its cuts would only repeat its neighbours'. With 31 samples the data starts at 3132,
  // 4132 and 4196, and the last cut keeps 4197 of 4198 bytes.
  for (size_t bytes : {size_t{1000}, size_t{0}, size_t{64}, size_t{2}}) {
    if (bytes == 0) continue;
    cuts.push_back({sample, "before sample data at " + std::to_string(sample)});
    cuts.push_back({sample + bytes / 2, "in sample data at " + std::to_string(sample)});
    cuts.push_back(
        {sample + bytes - 1, "before the last byte of sample data at " + std::to_string(sample)});
    sample += bytes;
  }
  return cuts;
}

TEST(TruncatedModule, EveryCutEndsWithTheReadErrorOnBothPaths) {
  for (int sample_count : {31, 15}) {
    const ModBuilder mod = CutModule(sample_count);
    const std::vector<uint8_t> full = mod.Bytes();
    // 1066 is 1000 + 0 + 64 + 2; a change to the samples that CutsOf does not follow fails here
    // first.
    ASSERT_EQ(full.size(), mod.SampleDataOffset() + 1066);
    for (uint16_t device : {1, 2}) {
      // One machine serves all cuts of a device, so each load after the first also follows a
      // failed one. Every pass writes TEST.MOD anew.
      test::PlayerMachine pm;
      for (const Cut& cut : CutsOf(mod, sample_count)) {
        SCOPED_TRACE(std::to_string(sample_count) + " samples, device " + std::to_string(device) +
                     ", cut " + cut.where + " (" + std::to_string(cut.keep) + " bytes)");
        ASSERT_LT(cut.keep, full.size());
        pm.dir().Write("TEST.MOD", std::vector<uint8_t>(
                                       full.begin(), full.begin() + static_cast<long>(cut.keep)));
        // Set only if control comes back from LoadModule, which tells an error inside the load
        // from one raised later.
        bool returned = false;
        EXPECT_EQ(pm.Run([&](pc::Machine&) {
          SelectDevice(device, device == 1 ? 0x220 : 0x240);
          LoadModule("TEST.MOD");
          returned = true;
        }),
                  100);
        EXPECT_FALSE(returned);
      }
      // Uncut, the same file loads.
      test::PlayerMachine whole(full);
      uint16_t loaded = 0;
      EXPECT_EQ(whole.Run([&](pc::Machine&) {
        SelectDevice(device, device == 1 ? 0x220 : 0x240);
        loaded = LoadModule("TEST.MOD");
      }),
                0);
      EXPECT_EQ(loaded, 1);
      EXPECT_EQ(whole.console_text().find("Runtime error"), std::string::npos);
    }
  }
}

// Only the final byte of the last sample is missing, the latest cut possible. Here the console
// text is checked as well as the exit code.
TEST(TruncatedModule, TheReportNamesTheDiskReadError) {
  const std::vector<uint8_t> full = CutModule(31).Bytes();
  test::PlayerMachine pm(std::vector<uint8_t>(full.begin(), full.end() - 1));
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    SelectDevice(1, 0x220);
    LoadModule("TEST.MOD");
  }),
            100);
  EXPECT_NE(pm.console_text().find("Runtime error 100"), std::string::npos) << pm.console_text();
}

}  // namespace
