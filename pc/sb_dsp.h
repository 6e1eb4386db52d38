// Sound Blaster DSP at a base port (base+00h..base+0Fh).
#pragma once

#include "pc/device.h"

namespace pc {

class SbDsp : public PortDevice {
 public:
  SbDsp(const Clock& clock, AudioSink& out, uint16_t base_port);
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

 private:
  const Clock& clock_;
  AudioSink& out_;
  uint16_t base_;
};

}  // namespace pc
