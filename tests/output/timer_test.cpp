// Timer rate writes and the clock resync.
#include "output/timer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "support/player_harness.h"

namespace {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The port writes `action` makes.
Writes PortWrites(const std::function<void()>& action) {
  test::PlayerMachine pm;
  Writes writes;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    m.SetPortTrace([&](const pc::PortAccess& a) {
      if (a.write) writes.emplace_back(a.port, static_cast<uint8_t>(a.value));
    });
    action();
  }),
            0);
  return writes;
}

TEST(SetTimerRate, WritesTheLow16BitsOfTheDivisorThenTheLatchCommand) {
  struct Case {
    uint16_t rate_hz;
    uint8_t low, high;
  };
  const Case cases[] = {
      {16100, 0x4A, 0x00},  // 74
      {50, 0x37, 0x5D},     // 23863
      {12, 0x67, 0x84},     // 99431: its low 16 bits
      {0, 0x00, 0x00},      // no rate: the slowest count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    EXPECT_EQ(PortWrites([&] { SetTimerRate(c.rate_hz); }),
              (Writes{{0x40, c.low}, {0x40, c.high}, {0x43, 0x00}}));
  }
  EXPECT_EQ(PortWrites([] { ResetTimerRate(); }),
            (Writes{{0x40, 0x00}, {0x40, 0x00}, {0x43, 0x00}}));
}

TEST(SetTimerRate, KeepsTheCounterModeAndSetsTheRate) {
  test::PlayerMachine pm;
  EXPECT_EQ(pm.Run([](pc::Machine& m) {
    // The new count takes effect at the counter's next reload, up to one
    // 18.2 Hz period later.
    SetTimerRate(16100);
    DelayMs(60);
    EXPECT_EQ(m.pit_divisor(), 74u);
    ResetTimerRate();
    DelayMs(60);
    EXPECT_EQ(m.pit_divisor(), 65536u);
  }),
            0);
}

TEST(BcdToBin, CountsEachNibbleAsItStands) {
  EXPECT_EQ(BcdToBin(0x59), 59);
  EXPECT_EQ(BcdToBin(0x00), 0);
  EXPECT_EQ(BcdToBin(0xFF), 165);
  EXPECT_EQ(BcdToBin(0x19), 19);
}

TEST(ResyncClock, SetsTheDosDateAndTimeFromTheRealTimeClock) {
  test::PlayerMachine pm;
  std::tm leap{};
  leap.tm_year = 2024 - 1900;
  leap.tm_mon = 1;
  leap.tm_mday = 29;
  leap.tm_hour = 23;
  leap.tm_min = 59;
  leap.tm_sec = 58;
  pm.config().rtc_start = leap;
  pc::DosDateTime dos;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    ResyncClock();
    dos = m.dos().date_time();
  }),
            0);
  EXPECT_EQ(dos.year, 2024);
  EXPECT_EQ(dos.month, 2);
  EXPECT_EQ(dos.day, 29);
  // 23:59:58.00, as the DOS clock's 18.2 Hz ticks can hold it.
  const double seconds =
      dos.hours * 3600.0 + dos.minutes * 60.0 + dos.seconds + dos.hundredths / 100.0;
  EXPECT_NEAR(seconds, 23 * 3600 + 59 * 60 + 58, 0.06);
}

}  // namespace
