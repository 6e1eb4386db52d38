#include "pc/dac.h"

namespace pc {

PortDac::PortDac(const Clock& clock, AudioSink& out, uint16_t port)
    : clock_(clock), out_(out), port_(port) {}

uint8_t PortDac::In(uint16_t) { return 0xFF; }
void PortDac::Out(uint16_t, uint8_t value) { out_.OnLevel8(clock_.now_subticks(), value); }

}  // namespace pc
