#include "pc/machine.h"

#include <gtest/gtest.h>

#include <sstream>

#include "driver/platform.h"
#include "pc/pic.h"
#include "pc/pit.h"

namespace {

pc::MachineConfig QuietConfig(std::istream* in = nullptr, std::ostream* out = nullptr) {
  static std::istringstream empty_in;
  static std::ostringstream sink_out;
  pc::MachineConfig cfg;
  std::tm start{};
  start.tm_year = 94;
  start.tm_mon = 5;
  start.tm_mday = 1;
  start.tm_hour = 12;
  cfg.rtc_start = start;
  cfg.console_in = in ? in : &empty_in;
  cfg.console_out = out ? out : &sink_out;
  return cfg;
}

TEST(Machine, RunReturnsExitCodes) {
  pc::Machine m(QuietConfig());
  EXPECT_EQ(m.Run([] {}), 0);
  EXPECT_EQ(m.Run([] { ExitProgram(7); }), 7);
  std::ostringstream out;
  pc::Machine m2(QuietConfig(nullptr, &out));
  EXPECT_EQ(m2.Run([] { RunError(203); }), 203);
  EXPECT_NE(out.str().find("Runtime error 203"), std::string::npos);
}

TEST(Machine, BiosTimerCountsDuringAWait) {
  pc::Machine m(QuietConfig());
  uint32_t before = m.bios_tick_count();
  m.Run([] { BiosWait(0x000F, 0x4240); });  // 1 s
  EXPECT_NEAR(double(m.bios_tick_count() - before), 18.2, 1.0);
}

}  // namespace
