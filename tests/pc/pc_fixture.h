// A machine with a fixed clock and private console streams, for the tests
// of the simulated PC.
#pragma once

#include <sstream>
#include <string>

#include "pc/machine.h"
#include "support/fixed_rtc.h"

namespace pctest {

struct TestMachine {
  std::istringstream in;
  std::ostringstream out;
  pc::Machine machine;

  explicit TestMachine(pc::MachineConfig config = {}, const std::string& input = "")
      : in(input), machine(WithStreams(std::move(config), in, out)) {}

  static pc::MachineConfig WithStreams(pc::MachineConfig config, std::istream& in,
                                       std::ostream& out) {
    if (!config.rtc_start) config.rtc_start = test::FixedRtcStart();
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
