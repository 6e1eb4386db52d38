#include "pc/sb_dsp.h"

namespace pc {

SbDsp::SbDsp(const Clock& clock, AudioSink& out, uint16_t base_port)
    : clock_(clock), out_(out), base_(base_port) {}

uint8_t SbDsp::In(uint16_t) { return 0xFF; }
void SbDsp::Out(uint16_t, uint8_t) {}

}  // namespace pc
