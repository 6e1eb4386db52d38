// PIT counter 0, the PIC and the delivery of IRQ 0 to the INT 08h handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "driver/platform.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc_fixture.h"

namespace {

using pctest::kTick;
using pctest::TestMachine;

// What the test handlers see; one test at a time.
std::vector<pc::Subticks> g_entries;
bool g_send_eoi = true;

void CountingHandler() {
  g_entries.push_back(pc::Machine::Current()->now_subticks());
  if (g_send_eoi) PortOut(0x20, 0x20);
}

void ProgramCounter0(uint8_t control, uint16_t count) {
  PortOut(0x43, control);
  PortOut(0x40, static_cast<uint8_t>(count));
  PortOut(0x40, static_cast<uint8_t>(count >> 8));
}

uint16_t LatchedCount() {
  PortOut(0x43, 0x00);
  uint8_t low = PortIn(0x40);
  uint8_t high = PortIn(0x40);
  return static_cast<uint16_t>(low | high << 8);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_entries.clear();
    g_send_eoi = true;
  }
  TestMachine t;
};

TEST_F(TimerTest, PowerOnStateIsTheBiosSetting) {
  EXPECT_EQ(t.machine.pit().mode(), 3);
  EXPECT_EQ(t.machine.pit_divisor(), 65536u);
  EXPECT_NEAR(t.machine.pit_rate_hz(), 18.2065, 1e-3);
  EXPECT_EQ(t.machine.GetVector(0x08), pc::Machine::BiosTimerHandler());
}

TEST_F(TimerTest, LatchedCountsFollowTheMode) {
  t.Run([&] {
    // Mode 2 counts down by one per tick.
    ProgramCounter0(0x34, 1000);
    uint16_t a = LatchedCount();
    t.machine.Advance(100 * kTick);
    uint16_t b = LatchedCount();
    EXPECT_LE(a, 1000);
    EXPECT_GT(a, 990);
    // Three port accesses of about a tick each lie between the two latches.
    EXPECT_NEAR(double(a - b), 103.0, 2.0);
    // Mode 3 counts down by two and goes round twice per period.
    ProgramCounter0(0x36, 1000);
    uint16_t c = LatchedCount();
    t.machine.Advance(100 * kTick);
    uint16_t d = LatchedCount();
    EXPECT_EQ(c % 2, 0);
    EXPECT_NEAR(double(c - d), 206.0, 4.0);
    t.machine.Advance(500 * kTick);  // into the second half: the count is high again
    EXPECT_GT(LatchedCount(), 700);
  });
}

TEST_F(TimerTest, LatchHoldsTheValueUntilBothBytesAreRead) {
  t.Run([&] {
    ProgramCounter0(0x34, 50000);
    PortOut(0x43, 0x00);
    uint8_t low = PortIn(0x40);
    t.machine.Advance(5000 * kTick);
    PortOut(0x43, 0x00);  // a second latch before the read is done is ignored
    uint8_t high = PortIn(0x40);
    uint16_t latched = static_cast<uint16_t>(low | high << 8);
    EXPECT_GT(latched, 49990);
    // The next latch is fresh.
    EXPECT_LT(LatchedCount(), 45100);
  });
}

TEST_F(TimerTest, InterruptsComeOncePerPeriodAtExactTimes) {
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    ProgramCounter0(0x34, 1193);  // about 1000 Hz
    BiosWait(0, 50000);
  });
  ASSERT_GE(g_entries.size(), 50u);
  ASSERT_LE(g_entries.size(), 52u);
  // During a wait every handler starts a whole period after the one before.
  for (size_t i = 2; i < g_entries.size(); ++i) {
    EXPECT_EQ(g_entries[i] - g_entries[i - 1], 1193 * kTick) << i;
  }
}

TEST_F(TimerTest, CountWithoutControlWordTakesEffectAtTheNextReload) {
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    ProgramCounter0(0x34, 10000);
    t.machine.Advance(3000 * kTick);
    PortOut(0x40, 0xD0);  // 2000, no control word
    PortOut(0x40, 0x07);
    BiosWait(0, 40000);
  });
  ASSERT_GE(g_entries.size(), 4u);
  // The period running when the count was written ends after its 10000 ticks.
  EXPECT_GE(g_entries[0] - pctest::kTick, 9990 * kTick);
  EXPECT_EQ(g_entries[1] - g_entries[0], 2000 * kTick);
  EXPECT_EQ(g_entries[2] - g_entries[1], 2000 * kTick);
  EXPECT_EQ(t.machine.pit_divisor(), 2000u);
}

TEST_F(TimerTest, ControlWordStopsTheCounterUntilItsCountIsWritten) {
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    ProgramCounter0(0x34, 1193);
    PortOut(0x43, 0x34);  // new mode, no count yet
    BiosWait(0, 20000);
    EXPECT_TRUE(g_entries.empty());
    PortOut(0x40, 0xA9);
    PortOut(0x40, 0x04);  // 1193
    BiosWait(0, 20000);
    EXPECT_GE(g_entries.size(), 19u);
  });
}

TEST_F(TimerTest, LowByteOnlyAccessAndCountZero) {
  t.Run([&] {
    PortOut(0x43, 0x14);  // low byte only, mode 2
    PortOut(0x40, 0x64);
    EXPECT_EQ(t.machine.pit_divisor(), 100u);
    ProgramCounter0(0x36, 0);
    EXPECT_EQ(t.machine.pit_divisor(), 65536u);
  });
}

TEST_F(TimerTest, PicHoldsOneRequestAndLosesTheRest) {
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    ProgramCounter0(0x34, 1193);
    bool were = DisableInterrupts();
    EXPECT_TRUE(were);
    BiosWait(0, 10000);  // about ten reloads with interrupts off
    EXPECT_TRUE(g_entries.empty());
    uint64_t lost_before = t.machine.pic().lost_requests();
    RestoreInterrupts(were);
    // The one held request is taken at once.
    EXPECT_EQ(g_entries.size(), 1u);
    EXPECT_GE(lost_before, 8u);
  });
}

TEST_F(TimerTest, WithoutEndOfInterruptNoFurtherInterruptComes) {
  g_send_eoi = false;
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    ProgramCounter0(0x34, 1193);
    BiosWait(0, 20000);
    EXPECT_EQ(g_entries.size(), 1u);
    EXPECT_EQ(t.machine.pic().in_service(), 1);
    PortOut(0x20, 0x20);  // the EOI lets the held request in
    EXPECT_EQ(g_entries.size(), 2u);
  });
}

TEST_F(TimerTest, BiosHandlerCountsTheTimeOfDay) {
  uint32_t before = t.machine.bios().tick_count();
  t.Run([] { BiosWait(0x0098, 0x9680); });  // 10 s
  EXPECT_EQ(t.machine.bios().tick_count() - before, 182u);
  // While a program handler that does not chain is installed, it stands still.
  t.Run([] {
    SetInterruptVector(0x08, CountingHandler);
    BiosWait(0x000F, 0x4240);
  });
  EXPECT_EQ(t.machine.bios().tick_count() - before, 182u);
  EXPECT_GE(g_entries.size(), 18u);
}

TEST_F(TimerTest, InterruptHandlerWorkDelaysTheProgram) {
  // CPU work is stretched by the handlers that run during it; a wait is not.
  t.Run([&] {
    SetInterruptVector(0x08, [] {
      for (int i = 0; i < 10; ++i) PortIn(0x61);
      PortOut(0x20, 0x20);
    });
    ProgramCounter0(0x34, 74);
    pc::Subticks start = t.machine.now_subticks();
    t.machine.Advance(74 * 100 * kTick);
    double busy = double(t.machine.now_subticks() - start) / (74 * 100 * kTick);
    EXPECT_GT(busy, 1.1);
    start = t.machine.now_subticks();
    BiosWait(0, 62500);  // 64 steps of 976.5625 us: exactly 62.5 ms
    double wait_ms = double(t.machine.now_subticks() - start) * 1000 / pc::kSubticksPerSecond;
    EXPECT_NEAR(wait_ms, 62.5, 0.02);
  });
}

// A device with events of its own at chosen times; it notes the virtual
// time at which each was served.
class Alarm : public pc::TimedDevice {
 public:
  Alarm(const pc::Clock& clock, std::vector<pc::Subticks> times)
      : clock_(clock), times_(std::move(times)) {}
  pc::Subticks next_event() const override {
    return served.size() < times_.size() ? times_[served.size()] : pc::kNever;
  }
  void OnEvent() override { served.push_back(clock_.now_subticks()); }
  std::vector<pc::Subticks> served;

 private:
  const pc::Clock& clock_;
  std::vector<pc::Subticks> times_;
};

TEST_F(TimerTest, ADevicesOwnEventsComeAtTheirTimesBeforeTheInterruptOfTheSameTime) {
  const pc::Subticks reload = 65536 * kTick;  // the BIOS rate's first reload
  Alarm alarm(t.machine, {1000 * kTick + 5, 1000 * kTick + 5, reload, 3 * reload + 7});
  t.machine.AddTimedDevice(alarm);
  t.Run([&] {
    SetInterruptVector(0x08, CountingHandler);
    BiosWait(0x0003, 0x0D40);  // 200 ms: three reloads
  });
  EXPECT_EQ(alarm.served, (std::vector<pc::Subticks>{1000 * kTick + 5, 1000 * kTick + 5, reload,
                                                     3 * reload + 7}));
  // The interrupt of the reload due with the third event came after it.
  ASSERT_GE(g_entries.size(), 1u);
  EXPECT_EQ(g_entries[0], reload + pc::cost::kInterruptEntry);
}

TEST_F(TimerTest, TheEventTableTakesAFewDevicesBeforeTheMachineRuns) {
  std::vector<Alarm> alarms(pc::EventTable::kMaxDevices + 1, Alarm(t.machine, {}));
  t.Run([&] { EXPECT_THROW(t.machine.AddTimedDevice(alarms[0]), std::logic_error); });
  // The machine's keyboard controller holds one slot.
  for (size_t i = 0; i + 1 < pc::EventTable::kMaxDevices; ++i) t.machine.AddTimedDevice(alarms[i]);
  EXPECT_THROW(t.machine.AddTimedDevice(alarms.back()), std::logic_error);
}

}  // namespace

namespace {

TEST(TimerOutsideRun, AdvancingTheClockDirectlyRunsTheBiosHandler) {
  TestMachine t;
  uint32_t before = t.machine.bios().tick_count();
  t.machine.Advance(uint64_t{pc::kPitHz} * pc::kSubticksPerTick);  // 1 s of CPU work
  EXPECT_EQ(t.machine.bios().tick_count() - before, 18u);
  EXPECT_EQ(t.machine.pic().in_service(), 0);
}

}  // namespace
