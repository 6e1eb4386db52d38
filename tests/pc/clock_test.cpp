// BIOS wait, the CMOS clock and the DOS date and time.
#include <gtest/gtest.h>

#include "driver/platform.h"
#include "pc/dos.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

double WaitedMs(TestMachine& t, uint32_t microseconds) {
  double ms = 0;
  t.Run([&] {
    pc::Subticks start = t.machine.now_subticks();
    EXPECT_FALSE(BiosWait(uint16_t(microseconds >> 16), uint16_t(microseconds)));
    ms = double(t.machine.now_subticks() - start) * 1000 / pc::kSubticksPerSecond;
  });
  return ms;
}

TEST(Clock, BiosWaitRoundsUpToWholeRtcSteps) {
  TestMachine t;
  struct Case {
    uint32_t us;
    double ms;
  };
  for (Case c :
       {Case{0, 0}, Case{1, 0.9765625}, Case{976, 0.9765625}, Case{977, 1.953125},
        Case{75000, 77 * 0.9765625}, Case{2500000, 2500}, Case{65535000, 67108 * 0.9765625}}) {
    EXPECT_NEAR(WaitedMs(t, c.us), c.ms, 1e-4) << c.us;
  }
}

TEST(Clock, RtcRunsWithVirtualTimeInBcd) {
  pc::MachineConfig config;
  config.rtc_start = test::CivilTm(1999, 12, 31, 23, 59, 58);
  TestMachine t(config);
  t.Run([] {
    RtcTime time{};
    RtcDate date{};
    EXPECT_FALSE(BiosReadRtcTime(time));
    EXPECT_EQ(time.hours, 0x23);
    EXPECT_EQ(time.minutes, 0x59);
    EXPECT_EQ(time.seconds, 0x58);
    BiosWait(0x001E, 0x8480);  // 2 s
    EXPECT_FALSE(BiosReadRtcTime(time));
    EXPECT_FALSE(BiosReadRtcDate(date));
    EXPECT_EQ(time.hours, 0x00);
    EXPECT_EQ(time.seconds, 0x00);
    EXPECT_EQ(date.century, 0x20);
    EXPECT_EQ(date.year, 0x00);
    EXPECT_EQ(date.month, 0x01);
    EXPECT_EQ(date.day, 0x01);
  });
}

TEST(Clock, DosDateAndTimeAreCheckedAndSetOnlyInTheMachine) {
  TestMachine t;
  t.Run([] {
    EXPECT_EQ(DosSetDate(2024, 2, 29), 0x00);
    EXPECT_EQ(DosSetDate(2023, 2, 29), 0xFF);
    EXPECT_EQ(DosSetDate(1979, 12, 31), 0xFF);
    EXPECT_EQ(DosSetDate(2100, 1, 1), 0xFF);
    EXPECT_EQ(DosSetDate(2000, 13, 1), 0xFF);
    EXPECT_EQ(DosSetDate(2000, 4, 31), 0xFF);
    EXPECT_EQ(DosSetTime(24, 0, 0, 0), 0xFF);
    EXPECT_EQ(DosSetTime(23, 60, 0, 0), 0xFF);
    EXPECT_EQ(DosSetTime(23, 0, 0, 100), 0xFF);
    EXPECT_EQ(DosSetTime(13, 45, 30, 50), 0x00);
  });
  pc::DosDateTime now = t.machine.dos().date_time();
  EXPECT_EQ(now.year, 2024);  // the refused dates changed nothing
  EXPECT_EQ(now.month, 2);
  EXPECT_EQ(now.day, 29);
  EXPECT_EQ(now.hours, 13);
  EXPECT_EQ(now.minutes, 45);
  EXPECT_EQ(now.seconds, 30);
  EXPECT_NEAR(now.hundredths, 50, 6);  // a tick is 5.5 hundredths
}

TEST(Clock, DosTimeOfDayFollowsTheTickCountThroughMidnight) {
  TestMachine t;
  t.Run([] {
    DosSetDate(1994, 6, 1);
    DosSetTime(23, 59, 59, 0);
    BiosWait(0x0026, 0x25A0);  // 2.5 s
  });
  pc::DosDateTime now = t.machine.dos().date_time();
  EXPECT_EQ(now.day, 2);
  EXPECT_EQ(now.hours, 0);
  EXPECT_EQ(now.minutes, 0);
  EXPECT_EQ(now.seconds, 1);
}

TEST(Clock, PowerOnDosClockComesFromTheRtc) {
  TestMachine t;  // the fixed start, 1995-06-14 20:15:00
  pc::DosDateTime now = t.machine.dos().date_time();
  EXPECT_EQ(now.year, 1995);
  EXPECT_EQ(now.month, 6);
  EXPECT_EQ(now.day, 14);
  EXPECT_EQ(now.hours, 20);
  EXPECT_EQ(now.minutes, 15);
  EXPECT_EQ(now.seconds, 0);
}

}  // namespace
