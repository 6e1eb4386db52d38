// The constant tables, the step tables and the guards that keep table
// lookups inside their tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "player/state.h"
#include "support/fresh_state.h"
#include "support/player_harness.h"

namespace {

TEST(PeriodTable, EqualsTheShippedTable) {
  std::ifstream in(std::string(POEM_TEST_DATA) + "/period-table.txt");
  ASSERT_TRUE(in) << "period-table.txt not found";
  std::vector<int> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int v;
    while (row >> v) values.push_back(v);
  }
  ASSERT_EQ(values.size(), 16u * 36u);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(PeriodTable[i], values[i]) << "index " << i;
  }
  EXPECT_EQ(PeriodTable[288], 907);  // finetune -8, note 0
  EXPECT_EQ(PeriodTable[575], 114);
}

TEST(SineTable, IsTruncatedSineOfAmplitude255) {
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(SineTable[i], static_cast<int>(255.0 * std::sin(std::numbers::pi * i / 32.0)))
        << "entry " << i;
  }
  EXPECT_EQ(SineTable[16], 255);
  EXPECT_EQ(SineTable[32], 0);
  EXPECT_EQ(SineTable[48], -255);
  EXPECT_EQ(SineTable[33], -24);
  EXPECT_EQ(SineTable[63], -24);
}

TEST(GusPanTable, PansOuterChannelsLeft) {
  EXPECT_EQ(GusPanTable[0], 4);
  EXPECT_EQ(GusPanTable[1], 12);
  EXPECT_EQ(GusPanTable[2], 12);
  EXPECT_EQ(GusPanTable[3], 4);
}

TEST(BuildStepTables, MatchesTheTruncatedQuotientAt16100Hz) {
  test::WithFreshRecords([] {
    PlayerState.MixRate = 16100;
    BuildStepTables();
    struct Case {
      int period;
      uint16_t step_int;
      uint16_t step_frac;
    };
    const Case cases[] = {{1, 220, 19685}, {108, 2, 2609},  {113, 1, 62226}, {214, 1, 1929},
                          {428, 0, 33732}, {856, 0, 16864}, {907, 0, 15915}, {1023, 0, 14112}};
    for (const Case& c : cases) {
      EXPECT_EQ(StepIntTable[c.period], c.step_int) << "period " << c.period;
      EXPECT_EQ(StepFracTable[c.period], c.step_frac) << "period " << c.period;
    }
    EXPECT_EQ(StepIntTable[0], 0);
    EXPECT_EQ(StepFracTable[0], 0);
  });
}

TEST(BuildStepTables, LowRatesKeepTheLow16BitsOfTheIntegerPart) {
  test::WithFreshRecords([] {
    PlayerState.MixRate = 50;
    BuildStepTables();
    // 3546836 * 65536 / 50 / 65536 = 70936 for period 1: above 16 bits.
    EXPECT_EQ(StepIntTable[1], static_cast<uint16_t>(70936));
  });
}

// Every run of a machine has records of its own, zero at its start: what an
// earlier run on the same thread wrote is not seen.
TEST(PlayerRecords, StartAtZeroInEveryRun) {
  test::PlayerMachine player;
  auto write_all = [] {
    PlayerState.MixRate = 16100;
    BuildStepTables();
    PlayerState.OrderIndex = 7;
    ChannelState.Volume[2] = 40;
    MixVoice.VoiceEnd[1] = 99;
    CurrentCell.CellNote = 3;
    PlayerLimitHits.OrderWrapped = 2;
  };
  for (int run = 0; run < 2; ++run) {
    player.Run([&](pc::Machine&) {
      EXPECT_EQ(PlayerState.OrderIndex, 0);
      EXPECT_EQ(PlayerState.MixRate, 0);
      EXPECT_EQ(ChannelState.Volume[2], 0);
      EXPECT_EQ(MixVoice.VoiceEnd[1], 0);
      EXPECT_EQ(CurrentCell.CellNote, 0);
      EXPECT_EQ(PlayerLimitHits.OrderWrapped, 0u);
      for (int p = 0; p < 1024; ++p) {
        ASSERT_EQ(StepIntTable[p], 0);
        ASSERT_EQ(StepFracTable[p], 0);
      }
      write_all();
    });
  }
}

TEST(TableGuards, KeepLookupsInsideTheTablesAndCountEachHit) {
  test::WithFreshRecords([] {
    // Finetune: only the low nibble selects a row.
    EXPECT_EQ(FinetuneRow(15), 15);
    EXPECT_EQ(PlayerLimitHits.FinetuneMasked, 0u);
    EXPECT_EQ(FinetuneRow(0x11), 1);
    EXPECT_EQ(FinetuneRow(0xF8), 8);
    EXPECT_EQ(PlayerLimitHits.FinetuneMasked, 2u);

    // Period table: the last entry is reachable, the ones past it wrap.
    EXPECT_EQ(PeriodAt(575), 114);
    EXPECT_EQ(PlayerLimitHits.PeriodIndexWrapped, 0u);
    EXPECT_EQ(PeriodAt(576), 856);
    EXPECT_EQ(PeriodAt(590), PeriodTable[14]);
    EXPECT_EQ(PlayerLimitHits.PeriodIndexWrapped, 2u);

    // Step-table periods: 0..1023 as they are, the rest clamped.
    EXPECT_EQ(StepTablePeriod(0), 0);
    EXPECT_EQ(StepTablePeriod(1023), 1023);
    EXPECT_EQ(PlayerLimitHits.PeriodClamped, 0u);
    EXPECT_EQ(StepTablePeriod(-1), 0);
    EXPECT_EQ(StepTablePeriod(-32768), 0);
    EXPECT_EQ(StepTablePeriod(1024), 1023);
    EXPECT_EQ(StepTablePeriod(32767), 1023);
    EXPECT_EQ(PlayerLimitHits.PeriodClamped, 4u);
  });
}

}  // namespace
