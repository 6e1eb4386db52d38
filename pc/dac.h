// An 8-bit DAC on one I/O port (the parallel-port DAC): every byte written is
// the new output level.
#pragma once

#include "pc/dac_config.h"
#include "pc/device.h"

namespace pc {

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
