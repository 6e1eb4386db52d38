#include "pc/dac.h"

namespace pc {

PortDac::PortDac(const Clock& clock, AudioLine& out, uint16_t port)
    : clock_(clock), out_(out), port_(port) {}

// The data latch reads back what was last written.
uint8_t PortDac::In(uint16_t port) {
  return port == port_ ? level_ : 0xFF;
}

void PortDac::Out(uint16_t port, uint8_t value) {
  if (port != port_) {
    return;
  }
  level_ = value;
  out_.OnLevel8(clock_.now_subticks(), value);
}

}  // namespace pc
