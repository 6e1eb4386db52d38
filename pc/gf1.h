// Gravis UltraSound GF1 at a base port (base+000h..00Fh, base+100h..10Fh)
// with 256 KiB, 512 KiB or 1 MiB of DRAM.
#pragma once

#include "pc/device.h"

namespace pc {

class Gf1 : public PortDevice {
 public:
  Gf1(const Clock& clock, AudioSink& out, uint16_t base_port, uint32_t dram_bytes);
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void CatchUp() override;

 private:
  const Clock& clock_;
  AudioSink& out_;
  uint16_t base_;
  uint32_t dram_bytes_;
};

}  // namespace pc
