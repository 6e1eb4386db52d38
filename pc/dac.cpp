/*
 * Each byte written to the one port is kept for reading back and passed to the audio line, stamped
 * with the current virtual time.
 */
#include "pc/dac.h"

namespace pc {

std::string PortDacConfig::Check() const {
  if (!IsPort(port))
    return "the DAC's port must be 100h to 3FFh outside the video ports 3B0h to 3DFh";
  return {};
}

PortDac::PortDac(const CardWiring& wiring, const PortDacConfig& config)
    : clock_(wiring.clock), out_(wiring.audio), port_(config.port) {
  Reset();
}

void PortDac::Reset() {
  // The constructor relies on this for level_'s first value; nothing goes to the audio line.
  level_ = kSilentLevel;
}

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
