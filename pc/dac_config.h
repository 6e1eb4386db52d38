// Where the port DAC sits: its settings, apart from the device (pc/dac.h),
// so that a configuration can be made and checked without it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/ports.h"

namespace pc {

class PortDac;

// Where the DAC sits: one port of the ISA I/O space (the parallel port's
// data port, 378h, as a rule).
struct PortDacConfig {
  using Card = PortDac;
  bool present = true;
  uint16_t port = 0x378;

  // How the machine's messages name the DAC, and the short name by which a
  // front-end finds its own settings for it; it is not left out.
  static constexpr const char* kName = "the DAC";
  static constexpr const char* kId = "dac";
  static constexpr bool kRemovable = false;

  // 100h to 3FFh, outside the video ports 3B0h to 3DFh.
  static bool IsPort(uint16_t port) {
    return port >= 0x100 && port <= 0x3FF && !(port >= 0x3B0 && port <= 0x3DF);
  }
  static PortRanges PortsAt(uint16_t port) { return {{port, 1}}; }
  PortRanges ports() const { return PortsAt(port); }
  // Empty when the settings are valid, else what is wrong with them.
  std::string Check() const;
};

}  // namespace pc
