// An 8-bit DAC on one I/O port (the parallel-port DAC): every byte written is
// the new output level.
#pragma once

#include "pc/device.h"

namespace pc {

class PortDac : public PortDevice {
 public:
  PortDac(const Clock& clock, AudioLine& out, uint16_t port);
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

 private:
  const Clock& clock_;
  AudioLine& out_;
  uint16_t port_;
  uint8_t level_ = 0x80;
};

}  // namespace pc
