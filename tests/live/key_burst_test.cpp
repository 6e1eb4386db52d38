// Keys from the window in bursts: however many come at once (a fast typist,
// a paste), they wait on the host's side and reach the machine's keyboard as
// it has room, every one of them, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/typist.h"
#include "support/fixed_rtc.h"
#include "support/sanitizers.h"

namespace {

// The keystrokes of `text` on the machine's US keyboard.
std::vector<uint8_t> Keystrokes(const std::string& text) {
  std::vector<uint8_t> codes;
  for (char c : text) {
    const std::vector<uint8_t> key = pc::KeystrokeFor(static_cast<uint8_t>(c));
    codes.insert(codes.end(), key.begin(), key.end());
  }
  return codes;
}

struct Burst {
  const char* what;
  std::string text;  // sent at once, before the program reads
  size_t lines;      // the lines the program then reads
};

TEST(KeyBurst, EveryKeyOfABurstReachesTheProgramInOrder) {
  std::string paste;
  for (int i = 1; i <= 30; ++i) paste += "line " + std::to_string(i) + ": Some Text, (and) more!\n";
  const Burst bursts[] = {
      {"62 characters typed at once",
       std::string(26, 'a') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", 1},
      {"a 30-line paste, shifted characters and Enters", paste, 30},
      {"a line longer than the keyboard and the BIOS buffer hold together",
       std::string(120, '7') + "\n", 1},
  };
  for (const Burst& b : bursts) {
    SCOPED_TRACE(b.what);
    std::istringstream in;
    std::ostringstream out;
    pc::MachineConfig config;
    config.console_in = &in;
    config.console_out = &out;
    config.live_keyboard = true;
    config.rtc_start = test::FixedRtcStart();
    pc::Machine machine(config);
    const std::vector<uint8_t> codes = Keystrokes(b.text);
    machine.keys().Send(codes);
    std::string typed;
    const size_t lines = b.lines;
    // A key lost would leave the program waiting for it: a stop ends the
    // wait then, and the run's code says so.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, std::chrono::seconds(10 * test::kSlowdown), [&] { return done; }))
        machine.RequestStop(99);
    });
    const int code = machine.Run([&machine, &typed, lines] {
      for (size_t i = 0; i < lines; ++i) {
        std::string line;
        if (!machine.DosReadLine(line)) break;
        typed += line;
      }
    });
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
    guard.join();
    EXPECT_EQ(code, 0);
    std::string expected;
    for (char c : b.text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(typed, expected);
    EXPECT_EQ(machine.keyboard().lost_codes(), 0u);
    EXPECT_EQ(machine.keys_dropped(), 0u);
  }
}

}  // namespace
