// A machine with a fixed clock and private console streams, for the tests
// of the simulated PC.
#pragma once

#include <ctime>
#include <sstream>
#include <string>

#include "pc/machine.h"

namespace pctest {

inline std::tm FixedStart(int year = 1994, int month = 6, int day = 1, int hour = 12,
                          int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

struct TestMachine {
  std::istringstream in;
  std::ostringstream out;
  pc::Machine machine;

  explicit TestMachine(pc::MachineConfig config = {}, const std::string& input = "")
      : in(input), machine(WithStreams(std::move(config), in, out)) {}

  static pc::MachineConfig WithStreams(pc::MachineConfig config, std::istream& in,
                                       std::ostream& out) {
    if (!config.rtc_start) config.rtc_start = FixedStart();
    config.console_in = &in;
    config.console_out = &out;
    return config;
  }
  template <typename F>
  int Run(F&& program) {
    return machine.Run(program);
  }
};

constexpr pc::Subticks kTick = pc::kSubticksPerTick;

}  // namespace pctest
