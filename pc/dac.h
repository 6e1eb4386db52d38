// An 8-bit DAC on one I/O port (the parallel-port DAC): every byte written is
// the new output level.
#pragma once

#include <string>

#include "pc/device.h"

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

class PortDac : public Device {
 public:
  PortDac(const CardWiring& wiring, const PortDacConfig& config);
  PortRanges ports() const override { return PortDacConfig::PortsAt(port_); }
  // At the silent level.
  void Reset() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

 private:
  const Clock& clock_;
  AudioLine& out_;
  uint16_t port_;
  uint8_t level_;
};

}  // namespace pc
