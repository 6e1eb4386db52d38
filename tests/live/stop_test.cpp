// Ending a running machine from another thread: while it computes, while it
// waits, and while it waits for console input on a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <istream>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/platform.h"
#include "host/common/fd_streams.h"
#include "pc/machine.h"
#include "support/fixed_rtc.h"

namespace {

using namespace std::chrono_literals;

// Owns both descriptors of a pipe; -1 marks an end that is not open, which the destructor skips.
struct Pipe {
  int read_fd = -1, write_fd = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    if (read_fd >= 0) close(read_fd);
    CloseWrite();
  }
  void Write(const char* text) { ASSERT_GT(write(write_fd, text, strlen(text)), 0); }
  // Gives the reader its end of input. Setting -1 makes a second call do nothing, so the
  // destructor can follow a test that has already closed this end.
  void CloseWrite() {
    if (write_fd >= 0) close(write_fd);
    write_fd = -1;
  }
};

// The order of the members matters: each is built from those above it, and Config() hands the
// machine pointers to `in` and `out`. Destruction runs in reverse, so the machine goes before the
// streams it was given.
struct ConsoleMachine {
  Pipe pipe;
  host::FdInputBuffer buffer{pipe.read_fd};
  std::istream in{&buffer};
  std::ostringstream out;
  pc::Machine machine{Config()};

  pc::MachineConfig Config() {
    pc::MachineConfig config;
    config.console_in = &in;
    config.console_out = &out;
    config.console_fd = pipe.read_fd;
    config.rtc_start = test::FixedRtcStart();
    return config;
  }
};

// Runs `program` on a thread of its own, asks for a stop after `delay`, and
// returns the exit code and how long the machine took to end after the request.
template <typename Program>
std::pair<int, std::chrono::duration<double>> StopAfter(pc::Machine& machine, Program program,
                                                        std::chrono::milliseconds delay, int code) {
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  std::thread cpu([&] {
    result = machine.Run(program);
    done = true;
  });
  std::this_thread::sleep_for(delay);
  EXPECT_FALSE(done.load()) << "the program ended before the stop request";
  // Taken before the request, so the measured time covers the request itself and the thread's
  // whole way out.
  auto asked = std::chrono::steady_clock::now();
  machine.RequestStop(code);
  machine.RequestStop(code + 1);  // a later request does not change the code
  // The thread uses this function's locals by reference, so it has to end before they do.
  cpu.join();
  return {result.load(), std::chrono::steady_clock::now() - asked};
}

TEST(MachineStop, EndsAProgramThatWaitsOrComputes) {
  struct Case {
    const char* what;
    void (*program)();
  };
  const Case cases[] = {
      {"BIOS waits",
       [] {
         for (;;) BiosWait(0, 1000);
       }},
      {"millisecond delays",
       [] {
         for (;;) DelayMs(5);
       }},
      {"port polling with the timer running",
       [] {
         for (;;) PortIn(0x3DA);
       }},
      {"display stores",
       [] {
         // The 16-bit offset wraps from 65535 to 0, so the stores go on without end.
         for (uint16_t i = 0;; ++i) PokeByte(0xA000, i, 1);
       }},
  };
  for (const Case& c : cases) {
    // A new machine for each case, since stop_requested() stays true after a run.
    pc::Machine machine{pc::MachineConfig{}};
    auto [code, took] = StopAfter(machine, c.program, 20ms, 143);
    EXPECT_EQ(code, 143) << c.what;
    EXPECT_LT(took, 500ms) << c.what;
    EXPECT_TRUE(machine.stop_requested());
  }
}

TEST(MachineStop, EndsAConsoleReadThatWaitsForInput) {
  ConsoleMachine m;
  std::vector<bool> waits;
  m.machine.SetInputWaitObserver([&waits](bool waiting) { waits.push_back(waiting); });
  // Nothing is written and the pipe's write end stays open, so the read meets neither data nor end
  // of input: only the stop can end it.
  auto [code, took] = StopAfter(
      m.machine, [] { ConsoleReadInteger(); }, 30ms, 130);
  EXPECT_EQ(code, 130);
  EXPECT_LT(took, 500ms);
  // The observer hears of the wait's end too, even when a stop cut it short.
  ASSERT_FALSE(waits.empty());
  EXPECT_TRUE(waits.front());
  EXPECT_FALSE(waits.back());
}

TEST(MachineStop, ConsoleOnADescriptorReadsAnswersAsTheStreamDoes) {
  ConsoleMachine m;
  std::vector<int32_t> answers;
  std::thread typist([&m] {
    m.pipe.Write("12 34\n");
    std::this_thread::sleep_for(10ms);
    m.pipe.Write("  -7\n");
    m.pipe.CloseWrite();
  });
  int code = m.machine.Run([&answers] {
    for (int i = 0; i < 3; ++i) {
      answers.push_back(ConsoleReadInteger());
      // Drops the rest of the line: after 12 is read, " 34" goes, and the next read gives -7.
      ConsoleSkipLine();
    }
  });
  typist.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answers, (std::vector<int32_t>{12, -7, 0}));  // end of input reads as 0

  ConsoleMachine bad;
  bad.pipe.Write("x1\n");
  // Text that is no number ends the program with code 106, unlike the end of input above.
  EXPECT_EQ(bad.machine.Run([] { ConsoleReadInteger(); }), 106);
}

}  // namespace
