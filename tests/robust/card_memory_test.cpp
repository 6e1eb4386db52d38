// Modules whose samples need more memory than the GUS has: what does not fit
// is not sent to the card, so it can neither wrap round (the card decodes 20
// address bits) onto the silent bytes and the first samples, nor be taken
// for sound that is there.
#include <gtest/gtest.h>

#include <vector>

#include "output/gus.h"
#include "output/playback.h"
#include "player/module.h"
#include "player/state.h"
#include "support/mod_builder.h"
#include "support/player_harness.h"

namespace {

// 17 samples of 65528 bytes each, each followed by the byte the loader keeps
// after it: 1113993 bytes of card memory from 16 on, past the 1 MiB that the
// card's addresses reach.
test::ModBuilder OverMegabyteModule() {
  test::ModBuilder mod;
  for (int i = 0; i < 17; ++i) {
    mod.SetSampleData(i, std::vector<uint8_t>(65528, static_cast<uint8_t>(i + 1)));
  }
  mod.SetOrders({0});
  mod.SetNote(0, 0, 0, 1, 12);
  return mod;
}

TEST(CardMemory, SamplesBeyondItNeverOverwriteTheSilentBytesOrEarlierSamples) {
  for (uint32_t card_kib : {256u, 1024u}) {
    SCOPED_TRACE(card_kib);
    test::PlayerMachine pm(OverMegabyteModule());
    pm.config().gus.memory_kib = card_kib;
    EXPECT_EQ(pm.Run([&](pc::Machine&) {
      ASSERT_EQ(SelectDevice(2, 0x240), 1);
      ASSERT_EQ(LoadModule("TEST.MOD"), 1);
      for (int32_t a = 0; a < 16; ++a) EXPECT_EQ(GusPeek(a), 0) << a;
      EXPECT_EQ(GusPeek(16), 1);
      EXPECT_EQ(GusPeek(16 + 65527), 1);
      EXPECT_EQ(GusPeek(16 + 65528), 0);  // the silence after a one-shot sample
      EXPECT_EQ(GusPeek(16 + 65529), 2);
      // The layout is the same as on a card with room; only the sending stopped.
      EXPECT_EQ(SampleInfo.GusStart[16], 16 + 16 * 65529);
      EXPECT_EQ(PlayerState.GusUploadAddress, 16 + 17 * 65529);
      EXPECT_GT(PlayerLimitHits.GusMemoryExceeded, 0u);
    }),
              0);
  }
}

TEST(CardMemory, AModuleThatFitsSendsEveryByte) {
  test::ModBuilder mod;
  mod.SetSampleData(0, std::vector<uint8_t>(1000, 0x41));
  mod.SetSampleData(1, std::vector<uint8_t>(24, 0x42));
  mod.SetOrders({0});
  test::PlayerMachine pm(mod);
  pm.config().gus.memory_kib = 256;
  EXPECT_EQ(pm.Run([&](pc::Machine&) {
    ASSERT_EQ(SelectDevice(2, 0x240), 1);
    ASSERT_EQ(LoadModule("TEST.MOD"), 1);
    EXPECT_EQ(GusPeek(1015), 0x41);
    EXPECT_EQ(GusPeek(1016), 0);
    EXPECT_EQ(GusPeek(1017), 0x42);
    EXPECT_EQ(GusPeek(1040), 0x42);
    EXPECT_EQ(GusPeek(1041), 0);
    EXPECT_EQ(PlayerLimitHits.GusMemoryExceeded, 0u);
  }),
            0);
}

}  // namespace
