// Where a voice leaves its last byte: at a loop's wrap and at a one-shot
// sample's end the card interpolates towards the next byte in its memory, so
// what the loader keeps there is heard. Played through the whole GUS path and
// listened to on the card's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "gus/gus_rig.h"
#include "output/gus.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"

namespace gustest {
namespace {

constexpr int kCycleBytes = 64;
constexpr uint8_t kFarByte = 0x80;  // -128: as far as a byte gets from a tone's wrap

// `cycles` whole cycles of a full-scale sine, or of a cosine (from +127).
std::vector<uint8_t> Tone(int cycles, bool cosine) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < cycles * kCycleBytes; ++i) {
    const double phase =
        2 * std::numbers::pi * i / kCycleBytes + (cosine ? std::numbers::pi / 2 : 0);
    bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(std::lround(127 * std::sin(phase)))));
  }
  return bytes;
}

struct ToneSample {
  const char* name;
  bool cosine;
  int lead_cycles;  // played once before the loop
  int loop_cycles;  // 0: a one-shot sample
  int after_loop;   // bytes of kFarByte after the loop's end, never played
};

// Sample 1 is the tone; sample 2, right after it in the file, begins with a
// byte far from it. One note of sample 1 at period 428 (0.19 bytes a frame).
test::ModBuilder ToneModule(const ToneSample& t) {
  std::vector<uint8_t> bytes = Tone(t.lead_cycles + std::max(t.loop_cycles, 1), t.cosine);
  bytes.insert(bytes.end(), static_cast<size_t>(t.after_loop), kFarByte);
  test::ModBuilder mod;
  mod.SetSampleData(0, bytes);
  if (t.loop_cycles != 0) {
    mod.Header(0).loop_start = static_cast<uint16_t>(t.lead_cycles * kCycleBytes / 2);
    mod.Header(0).loop_length = static_cast<uint16_t>(t.loop_cycles * kCycleBytes / 2);
  }
  mod.SetSampleData(1, std::vector<uint8_t>(64, kFarByte));
  mod.SetNote(0, 0, 0, 1, 12);
  mod.SetOrders({0});
  return mod;
}

// The largest step between neighbouring frames of one side in [from, to).
int LargestStep(const std::vector<int16_t>& frames, int side, size_t from, size_t to) {
  int largest = 0;
  for (size_t k = from + 1; k < to; ++k) {
    largest = std::max(largest, std::abs(frames[2 * k + side] - frames[2 * (k - 1) + side]));
  }
  return largest;
}

TEST(GusSampleEnds, LoopWrapsAndOneShotEndsStepNoMoreThanTheToneItself) {
  const ToneSample cases[] = {
      {"looped sine, loop to the sample's end", false, 0, 4, 0},
      {"looped cosine from +127, loop to the sample's end", true, 0, 4, 0},
      {"looped sine after a lead-in, bytes after the loop", false, 1, 3, 32},
      {"looped cosine after a lead-in, bytes after the loop", true, 1, 3, 32},
      {"one-shot sine", false, 0, 0, 0},
  };
  for (const ToneSample& t : cases) {
    SCOPED_TRACE(t.name);
    GusRig rig(ToneModule(t));
    uint32_t first_pass_frames = 0;
    size_t count = 0;  // frames before playback stops
    rig.Run([&](pc::Machine& m) {
      ASSERT_EQ(SelectDevice(2, kBase), 1);
      ASSERT_EQ(LoadModule("TEST.MOD"), 1);
      ASSERT_EQ(StartPlayback(16100), 1);
      WaitForTicks(m, rig, 1);
      const uint32_t step = rig.VoiceNow(0).frequency >> 1;  // 1/512 byte a frame
      ASSERT_GT(step, 0u);
      const uint32_t first_pass_bytes =
          static_cast<uint32_t>((t.lead_cycles + std::max(t.loop_cycles, 1)) * kCycleBytes);
      first_pass_frames = first_pass_bytes * 512 / step;
      WaitForTicks(m, rig, 15);  // 300 ms: eight more passes of a loop
      rig.card().CatchUp();
      count = rig.sink.frames.size() / 2;
      StopPlayback();
    });
    const std::vector<int16_t>& frames = rig.sink.frames;
    size_t onset = 0;
    while (onset < count && frames[2 * onset] == 0) ++onset;
    ASSERT_LT(onset + first_pass_frames, count);
    // A cosine sets in with a step of its own: the tone is taken from a few
    // frames after its onset, up to just before its first pass ends.
    const size_t from = onset + 8;
    for (int side = 0; side < 2; ++side) {
      const int own = LargestStep(frames, side, from, onset + first_pass_frames - 8);
      ASSERT_GT(own, 50) << "the tone is heard on side " << side;
      EXPECT_LE(LargestStep(frames, side, from, count), own + 2) << "side " << side;
    }
  }
}

// The byte after each sample counts as part of the sample's room in card
// memory: a sample whose last byte is the card's last byte gets all its
// bytes, but counts as not fitting.
TEST(GusSampleEnds, TheByteAfterTheLastSampleNeedsRoomInTheCard) {
  struct Case {
    uint16_t last_sample_bytes;
    uint32_t exceeded;
  };
  // Four samples of 65528 bytes and the bytes after them fill a 256 KiB card
  // from 16 up to 262131; the fifth starts at 262132.
  const Case cases[] = {{10, 0}, {12, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_sample_bytes);
    test::ModBuilder mod;
    for (int i = 0; i < 4; ++i) mod.SetSampleData(i, std::vector<uint8_t>(65528, 0x11));
    mod.SetSampleData(4, std::vector<uint8_t>(c.last_sample_bytes, 0x22));
    mod.SetOrders({0});
    GusRig rig(mod, 256);
    rig.Run([&](pc::Machine&) {
      ASSERT_EQ(SelectDevice(2, kBase), 1);
      ASSERT_EQ(LoadModule("TEST.MOD"), 1);
      EXPECT_EQ(SampleInfo.GusStart[4], 262132);
      EXPECT_EQ(PlayerLimitHits.GusMemoryExceeded, c.exceeded);
      const uint32_t last = 262132u + c.last_sample_bytes - 1;
      EXPECT_EQ(rig.card().dram_byte(last), 0x22);
      if (c.exceeded == 0) {
        EXPECT_EQ(rig.card().dram_byte(last + 1), 0);
      }
    });
  }
}

}  // namespace
}  // namespace gustest
