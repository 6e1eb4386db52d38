// The machine's timeline: what each service logs (its kind and fields), how
// repeats and the frequent activity are folded, and the printed lines of
// --timeline.
#include "pc/timeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "driver/platform.h"
#include "pc_fixture.h"

namespace {

namespace tl = pc::timeline;
using pctest::TestMachine;

constexpr pc::Subticks kSecond = pc::kSubticksPerSecond;

void ProgramHandler() {
  PortOut(0x20, 0x20);
}

// An event compared by kind and fields, printed as the timeline prints it.
struct Event {
  pc::TimelineEvent event;
  bool operator==(const Event&) const = default;
  friend void PrintTo(const Event& e, std::ostream* out) { *out << pc::TimelineText(e.event); }
};

std::vector<Event> EventsOf(const pc::Timeline& timeline) {
  std::vector<Event> events;
  for (const pc::TimelineEntry& entry : timeline.entries()) events.push_back({entry.event});
  return events;
}

TEST(Timeline, EachServiceLogsItsKindAndFields) {
  struct Case {
    const char* what;
    std::function<void()> program;
    std::vector<Event> events;  // the program's end comes last in each
  };
  const Case cases[] = {
      {"mode 13h", [] { BiosSetVideoMode(0x13); }, {{tl::ModeSet{0x13, 0}}, {tl::ProgramEnd{0}}}},
      {"mode 13h keeping display memory",
       [] { BiosSetVideoMode(0x93); },
       {{tl::ModeSet{0x13, 0}}, {tl::ProgramEnd{0}}}},
      {"a mode the VGA lacks",
       [] { BiosSetVideoMode(0x92); },
       {{tl::ModeRefused{0x92}}, {tl::ProgramEnd{0}}}},
      {"display stores between mode sets",
       [] {
         BiosSetVideoMode(0x13);
         for (uint16_t x = 0; x < 5; ++x) PokeByte(0xA000, x, 1);
         BiosSetVideoMode(0x03);
       },
       {{tl::ModeSet{0x13, 0}},
        {tl::Activity{0, 0, 0, 5, 5 * pc::cost::kDisplayAccess}},
        {tl::ModeSet{0x03, 5}},
        {tl::ProgramEnd{0}}}},
      {"a CRTC register",
       [] {
         PortOut(0x3D4, 0x09);
         PortOut(0x3D5, 0x46);
       },
       {{tl::CrtcWrite{0x09, 0x46}}, {tl::ProgramEnd{0}}}},
      {"counter 0 in mode 2",
       [] {
         PortOut(0x43, 0x34);
         PortOut(0x40, 74);
         PortOut(0x40, 0);
       },
       {{tl::PitProgrammed{2, 74}}, {tl::ProgramEnd{0}}}},
      {"a count without a control word",
       [] {
         PortOut(0x40, 0x10);
         PortOut(0x40, 0x00);
       },
       {{tl::PitDivisorPending{16}}, {tl::ProgramEnd{0}}}},
      {"the timer vector, three ways",
       [] {
         SetInterruptVector(0x08, &ProgramHandler);
         SetInterruptVector(0x08, nullptr);
         SetInterruptVector(0x08, pc::Machine::BiosTimerHandler());
       },
       {{tl::VectorSet{0x08, tl::Handler::kProgram}},
        {tl::VectorSet{0x08, tl::Handler::kNull}},
        {tl::VectorSet{0x08, tl::Handler::kBiosTimer}},
        {tl::ProgramEnd{0}}}},
      {"DOS date and time",
       [] {
         DosSetDate(2024, 2, 29);
         DosSetDate(2023, 2, 29);
         DosSetTime(13, 45, 30, 50);
       },
       {{tl::DosDate{2024, 2, 29, true}},
        {tl::DosDate{2023, 2, 29, false}},
        {tl::DosTime{13, 45, 30, 50, true}},
        {tl::ProgramEnd{0}}}},
      {"a file that is not there",
       [] { FileOpen("NOSUCH.MOD"); },
       {{tl::FileOpen{"NOSUCH.MOD", false}}, {tl::ProgramEnd{0}}}},
      {"a run-time error", [] { RunError(203); }, {{tl::RunError{203}}, {tl::ProgramEnd{203}}}},
      {"an exit", [] { ExitProgram(7); }, {{tl::ProgramEnd{7}}}},
      {"a stop request",
       [] {
         pc::Machine::Current()->RequestStop(5);
         DelayMs(100);  // reaches the next timer interrupt
       },
       {{tl::StopRequested{5}}, {tl::ProgramEnd{5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    t.Run(c.program);
    EXPECT_EQ(EventsOf(t.machine.timeline()), c.events);
  }
}

TEST(Timeline, AWaitTellsWhatWasAskedAndWhatItTookToTheMicrosecond) {
  struct Case {
    uint32_t requested_us;
    uint64_t waited_us;  // whole RTC steps of 976.5625 us
  };
  const Case cases[] = {
      {0, 0},         {1, 977},  // one step, 976.5625 us
      {7812, 7812},              // eight steps, 7812.5 us: a tie goes to the even microsecond
      {7813, 8789},              // nine steps, 8789.0625 us
      {75000, 75195},            // 77 steps, 75195.3125 us
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested_us);
    TestMachine t;
    t.Run([&] { BiosWait(static_cast<uint16_t>(c.requested_us >> 16), uint16_t(c.requested_us)); });
    ASSERT_EQ(t.machine.timeline().entries().size(), 2u);
    const pc::TimelineEntry& entry = t.machine.timeline().entries()[0];
    ASSERT_EQ(entry.kind(), pc::TimelineKind::kWait);
    EXPECT_EQ(entry.As<tl::Wait>()->requested_us, c.requested_us);
    EXPECT_EQ(entry.As<tl::Wait>()->waited_us, c.waited_us);
  }
}

TEST(Timeline, AnEventRepeatedRightAfterIsCountedInOneEntry) {
  pc::Timeline timeline;
  timeline.Log(1 * kSecond, tl::CrtcWrite{0x09, 0x46});
  timeline.Log(2 * kSecond, tl::CrtcWrite{0x09, 0x46});
  timeline.Log(3 * kSecond, tl::CrtcWrite{0x09, 0x46});
  timeline.Log(4 * kSecond, tl::CrtcWrite{0x09, 0x41});  // another value: another entry
  ++timeline.activity().dac_values;                      // activity between: no repeat
  timeline.Log(5 * kSecond, tl::CrtcWrite{0x09, 0x41});

  const std::vector<pc::TimelineEntry>& entries = timeline.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].repeats, 3u);
  EXPECT_EQ(entries[0].time, 1 * kSecond);
  EXPECT_EQ(entries[0].last_time, 3 * kSecond);
  EXPECT_EQ(entries[1].repeats, 1u);
  EXPECT_EQ(entries[2].kind(), pc::TimelineKind::kActivity);
  EXPECT_EQ(entries[3].kind(), pc::TimelineKind::kCrtcWrite);
  EXPECT_EQ(entries[3].repeats, 1u);
}

TEST(Timeline, ActivityIsSummedUpBeforeTheNextEvent) {
  pc::Timeline timeline;
  timeline.Log(1 * kSecond, tl::ModeSet{0x13, 0});
  pc::TimelineActivity& activity = timeline.activity();
  // Timed activity spans from its first to its last count...
  activity.retrace_waits = 64;
  activity.dac_index_writes = 2;
  activity.Touch(2 * kSecond);
  activity.Touch(3 * kSecond);
  timeline.Log(4 * kSecond, tl::CrtcWrite{0x09, 0x46});
  // ... and display stores from the previous event to the next.
  activity.display_stores = 100;
  timeline.Log(6 * kSecond, tl::ModeSet{0x03, 100});

  const std::vector<pc::TimelineEntry>& entries = timeline.entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].time, 2 * kSecond);
  EXPECT_EQ(Event{entries[1].event}, (Event{tl::Activity{64, 2, 0, 0, 1 * kSecond}}));
  EXPECT_EQ(entries[3].time, 4 * kSecond);
  EXPECT_EQ(Event{entries[3].event}, (Event{tl::Activity{0, 0, 0, 100, 2 * kSecond}}));
}

TEST(Timeline, AFullTimelineSaysSoOnceAndTakesNoMore) {
  pc::Timeline timeline;
  for (uint32_t i = 0; i < pc::Timeline::kMaxEntries + 10; ++i) {
    timeline.Log(i, tl::PitDivisorPending{i + 1});
  }
  const std::vector<pc::TimelineEntry>& entries = timeline.entries();
  ASSERT_EQ(entries.size(), pc::Timeline::kMaxEntries + 1);
  EXPECT_EQ(entries.back().kind(), pc::TimelineKind::kTimelineFull);
  EXPECT_EQ(entries.back().time, pc::Timeline::kMaxEntries);
}

// The lines of --timeline, which people and scripts read.
TEST(Timeline, PrintsOneLinePerEntryWithItsTime) {
  pc::Timeline timeline;
  timeline.Log(0, tl::FileOpen{"poemtune.mod", true});
  timeline.Log(kSecond / 500, tl::PitProgrammed{2, 74});
  timeline.Log(kSecond / 500, tl::VectorSet{0x08, tl::Handler::kProgram});
  timeline.Log(kSecond / 50, tl::ModeSet{0x13, 0});
  timeline.activity().display_stores = 32000;
  timeline.Log(kSecond / 20, tl::Wait{2500000, 2500000}, kSecond / 20 + 5 * kSecond / 2);
  timeline.activity().retrace_waits = 64;
  timeline.activity().dac_values = 49152;
  timeline.activity().Touch(3 * kSecond);
  timeline.activity().Touch(4 * kSecond);
  timeline.Log(34 * kSecond, tl::Wait{75000, 75195});
  timeline.Log(34 * kSecond + kSecond / 10, tl::Wait{75000, 75195});
  timeline.Log(35 * kSecond, tl::Wait{75500, 77148});
  timeline.Log(36 * kSecond, tl::ModeRefused{0x92});
  timeline.Log(36 * kSecond, tl::CrtcWrite{0x09, 0x46});
  timeline.Log(36 * kSecond, tl::PitDivisorPending{65536});
  timeline.Log(36 * kSecond, tl::DosDate{1995, 6, 14, true});
  timeline.Log(36 * kSecond, tl::DosTime{20, 15, 36, 5, false});
  timeline.Log(123 * kSecond, tl::RunError{203});
  timeline.Log(123 * kSecond, tl::StopRequested{130});
  timeline.Log(123 * kSecond, tl::ProgramEnd{130});
  EXPECT_EQ(timeline.Format(),
            "   0.000 s  file open \"poemtune.mod\" (opened)\n"
            "   0.002 s  PIT counter 0: mode 2, divisor 74 (16124.081 Hz)\n"
            "   0.002 s  INT 08h vector := program handler\n"
            "   0.020 s  mode 13h set (0 display accesses since the last mode set)\n"
            "   0.020 s  32000 display stores in 0.030 s\n"
            "   0.050 s  wait 2500 ms (2500.000 ms)\n"
            "   3.000 s  64 retrace waits, 49152 DAC values in 1.000 s\n"
            "  34.000 s  wait 75 ms (75.195 ms) (x2, the last at 34.100 s)\n"
            "  35.000 s  wait 75.500 ms (77.148 ms)\n"
            "  36.000 s  mode 92h refused (not supported)\n"
            "  36.000 s  CRTC 09h := 46h\n"
            "  36.000 s  PIT counter 0: divisor 65536 from the next reload\n"
            "  36.000 s  DOS date := 1995-06-14 (accepted)\n"
            "  36.000 s  DOS time := 20:15:36.05 (refused)\n"
            "  123.000 s  Runtime error 203: heap overflow\n"
            "  123.000 s  stop requested, exit code 130\n"
            "  123.000 s  program end, exit code 130\n");
}

}  // namespace
