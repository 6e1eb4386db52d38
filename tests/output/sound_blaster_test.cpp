// The Sound Blaster: the DSP reset and presence test, the output handler's
// port traffic, its bounded waits, and the simulated DSP itself.
#include <gtest/gtest.h>

#include <vector>

#include "output/mixer.h"
#include "output/playback.h"
#include "pc/costs.h"
#include "pc/sb_dsp.h"
#include "player/state.h"
#include "support/player_harness.h"

namespace {

// Checks the Sound Blaster at three depths: ResetSb alone, the output interrupt within a started
// playback, and the simulated DSP driven port by port. Some tests use the DSP that PlayerMachine
// brings along; the others lay a FakeDsp over the same 16 ports to choose when it answers or stays
// busy. A FakeDsp has to be installed before SelectDevice and made busy only after it, because
// SelectDevice succeeds only if a DSP answers. Results are read from the port trace, the FakeDsp
// counters and the recorder.
constexpr uint16_t kBase = 0x220;

// A DSP that answers its reset only at a chosen read of the data port, and
// whose write status can be held busy.
class FakeDsp : public pc::PortDevice {
 public:
  // Reads are counted from 1, since In raises the counter before it compares; 0 therefore never
  // answers.
  explicit FakeDsp(int answer_at_read) : answer_at_read_(answer_at_read) {}
  uint8_t In(uint16_t port) override {
    if (port == kBase + 0x0A) {
      ++data_reads;
      return data_reads == answer_at_read_ ? 0xAA : 0x00;
    }
    if (port == kBase + 0x0C) {
      ++status_reads;
      return always_busy ? 0xFF : 0x00;
    }
    return 0xFF;
  }
  void Out(uint16_t port, uint8_t value) override {
    if (port == kBase + 0x06) {
      (value == 1 ? raises : lowers)++;
    } else if (port == kBase + 0x0C) {
      // Kept even while always_busy is set, so an empty list proves that nothing was sent.
      written.push_back(value);
    }
  }
  int data_reads = 0;
  int status_reads = 0;
  int raises = 0;
  int lowers = 0;
  bool always_busy = false;
  std::vector<uint8_t> written;

 private:
  int answer_at_read_;
};

TEST(ResetSb, PulsesUntilTheDspAnswersAtMost101Times) {
  struct Case {
    int answer_at_read;  // 0 = never
    uint16_t result;
    int pulses;
  };
  // 101 is the last pulse that can still succeed. With no answer the result is 0 after the same
  // 101.
  for (const Case& c : {Case{1, 1, 1}, Case{101, 1, 101}, Case{0, 0, 101}}) {
    SCOPED_TRACE(c.answer_at_read);
    // Declared before the machine, so it is destroyed after it and outlives the machine it is
    // installed in.
    FakeDsp dsp(c.answer_at_read);
    test::PlayerMachine pm;
    pc::Subticks elapsed = 0;
    EXPECT_EQ(pm.Run([&](pc::Machine& m) {
      m.Install({kBase, 16}, dsp);
      const pc::Subticks start = m.now_subticks();
      EXPECT_EQ(ResetSb(kBase), c.result);
      elapsed = m.now_subticks() - start;
    }),
              0);
    EXPECT_EQ(dsp.raises, c.pulses);
    EXPECT_EQ(dsp.lowers, c.pulses);
    EXPECT_EQ(dsp.data_reads, c.pulses);
    EXPECT_EQ(dsp.status_reads, 0);
    // Two 1 ms waits per pulse.
    EXPECT_GE(elapsed, 2 * c.pulses * pc::cost::kMillisecond);
    // Half a millisecond of slack for each pulse: 101 pulses take from 202 ms to under 252.5 ms.
    EXPECT_LT(elapsed,
              2 * c.pulses * pc::cost::kMillisecond + c.pulses * pc::cost::kMillisecond / 2);
  }
}

TEST(SbOutputInterrupt, SendsCommandAndByteBetweenStatusPollsThenEndsTheInterrupt) {
  test::PlayerMachine pm;
  std::vector<pc::PortAccess> trace;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    DisableInterrupts();
    ASSERT_EQ(SelectDevice(1, kBase), 1);
    ASSERT_EQ(StartPlayback(16100), 1);
    // Begins after StartPlayback, whose speaker command would otherwise be among the writes.
    m.SetPortTrace([&](const pc::PortAccess& a) { trace.push_back(a); });
    SbOutputInterrupt();
  }),
            0);
  // Polls of the write status until bit 7 is clear, 10h, polls, the byte, EOI.
  std::vector<pc::PortAccess> writes;
  for (const auto& a : trace) {
    if (a.write) writes.push_back(a);
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].port, kBase + 0x0C);
  EXPECT_EQ(writes[0].value, 0x10);
  EXPECT_EQ(writes[1].port, kBase + 0x0C);
  // With no module loaded the voices are silent, and silence is 80h, the middle of the unsigned
  // range.
  EXPECT_EQ(writes[1].value, 0x80);
  EXPECT_EQ(writes[2].port, 0x20);
  EXPECT_EQ(writes[2].value, 0x20);
  ASSERT_FALSE(trace.front().write);
  EXPECT_EQ(trace.front().port, kBase + 0x0C);
  for (const auto& a : trace) {
    if (!a.write) {
      EXPECT_EQ(a.port, kBase + 0x0C);
    }
  }
  EXPECT_EQ(pm.recorder.levels, (std::vector<uint8_t>{0x80}));
}

TEST(SbOutputInterrupt, ADspThatStaysBusyGetsNothingAndNeverHangs) {
  FakeDsp dsp(1);
  test::PlayerMachine pm;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    m.Install({kBase, 16}, dsp);
    DisableInterrupts();
    ASSERT_EQ(SelectDevice(1, kBase), 1);
    dsp.always_busy = true;
    EXPECT_EQ(StartPlayback(16100), 1);  // speaker-on skipped after the bound
    SbOutputInterrupt();
    // One for the speaker command and one for the interrupt. After a failed wait for the command
    // the handler gives up the sample, so it does not wait again for the data byte.
    EXPECT_EQ(PlayerLimitHits.DspWaitTimeouts, 2u);
  }),
            0);
  EXPECT_TRUE(dsp.written.empty());
  EXPECT_EQ(dsp.status_reads, 2 * kDspPollLimit);
}

TEST(SbOutputInterrupt, ADspThatStaysBusyLeavesTheProgramRunning) {
  FakeDsp dsp(1);
  test::PlayerMachine pm;
  uint64_t interrupts = 0;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    m.Install({kBase, 16}, dsp);
    ASSERT_EQ(SelectDevice(1, kBase), 1);
    dsp.always_busy = true;
    StartPlayback(16100);
    DelayMs(60);
    const uint64_t before = m.interrupts_dispatched();
    const double start = m.now_seconds();
    DelayMs(100);  // returns: the handlers leave time between them
    interrupts = m.interrupts_dispatched() - before;
    // If a handler took longer than the time between two timer interrupts, the program would
    // hardly get on and the delay would stretch. Up to five times the delay is allowed.
    EXPECT_LT(m.now_seconds() - start, 0.5);
    StopPlayback();
  }),
            0);
  EXPECT_GT(interrupts, 1000u);
  EXPECT_TRUE(dsp.written.empty());
}

TEST(SbDsp, AnswersAResetPulseAndTakesDirectOutputOnceTheSpeakerIsOn) {
  test::PlayerMachine pm;
  EXPECT_EQ(pm.Run([&](pc::Machine& m) {
    // A pulse shorter than 3 us is no reset.
    PortOut(kBase + 6, 1);
    PortOut(kBase + 6, 0);
    DelayMs(1);
    EXPECT_EQ(PortIn(kBase + 0x0E) & 0x80, 0);

    PortOut(kBase + 6, 1);
    DelayMs(1);
    PortOut(kBase + 6, 0);
    EXPECT_EQ(PortIn(kBase + 0x0E) & 0x80, 0);  // not yet
    const pc::Subticks lowered = m.now_subticks();
    for (int polls = 0; polls < 1000 && (PortIn(kBase + 0x0E) & 0x80) == 0; ++polls) {
    }
    EXPECT_LT(m.now_subticks() - lowered, 100 * pc::cost::kMillisecond / 1000);
    EXPECT_EQ(PortIn(kBase + 0x0A), 0xAA);
    // Reading AAh took the only byte waiting, so the flag is clear again.
    EXPECT_EQ(PortIn(kBase + 0x0E) & 0x80, 0);

    // After a reset the speaker is off: direct output is silent.
    PortOut(kBase + 0x0C, 0x10);
    EXPECT_NE(PortIn(kBase + 0x0C) & 0x80, 0);  // busy right after a byte
    int busy_polls = 0;
    while (busy_polls < 1000 && (PortIn(kBase + 0x0C) & 0x80) != 0) ++busy_polls;
    EXPECT_LT(busy_polls, 5);  // a few microseconds
    // This is the data byte of the 10h command before it, not a command of its own.
    PortOut(kBase + 0x0C, 0x42);
    DelayMs(1);
    PortOut(kBase + 0x0C, 0xD1);
    DelayMs(1);
    PortOut(kBase + 0x0C, 0x10);
    DelayMs(1);
    PortOut(kBase + 0x0C, 0x42);
  }),
            0);
  // The first output is recorded as 80h and not 42h because the speaker was still off.
  EXPECT_EQ(pm.recorder.levels, (std::vector<uint8_t>{0x80, 0x42}));
}

TEST(SelectDevice, FindsTheSoundBlasterOnlyWhereOneAnswers) {
  test::PlayerMachine pm;
  EXPECT_EQ(pm.Run([](pc::Machine&) {
    EXPECT_EQ(SelectDevice(1, 0x210), 0);
    // The type is kept although the search failed, but both ports are 0, so no address is left to
    // send bytes to.
    EXPECT_EQ(PlayerState.DeviceType, 1);
    EXPECT_EQ(PlayerState.OutputPort, 0);
    EXPECT_EQ(PlayerState.DspWritePort, 0);
    EXPECT_EQ(PlayerState.MasterVolume, 64);
    EXPECT_EQ(SelectDevice(1, kBase), 1);
    EXPECT_EQ(PlayerState.OutputPort, kBase);
    EXPECT_EQ(PlayerState.DspWritePort, kBase + 0x0C);
  }),
            0);
}

}  // namespace
