#include "pc/gf1.h"

namespace pc {

Gf1::Gf1(const Clock& clock, AudioSink& out, uint16_t base_port, uint32_t dram_bytes)
    : clock_(clock), out_(out), base_(base_port), dram_bytes_(dram_bytes) {}

uint8_t Gf1::In(uint16_t) { return 0xFF; }
void Gf1::Out(uint16_t, uint8_t) {}
void Gf1::CatchUp() {}

}  // namespace pc
