#include "pc/pic.h"

namespace pc {

uint8_t Pic::In(uint16_t port) {
  if (port == 0x21) return static_cast<uint8_t>(imr_);
  return static_cast<uint8_t>(read_isr_ ? isr_ : irr_);
}

void Pic::OutOther(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    imr_ = value;
    return;
  }
  if (value & 0x10) {
    // Initialisation words: not modelled; the BIOS set-up stays.
    return;
  }
  if ((value & 0x18) == 0x08) {
    // OCW3: which register port 20h reads.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: end of interrupt.
  uint8_t command = value >> 5;
  if (command == 1) {  // non-specific: the highest priority (lowest bit) in service
    isr_ &= isr_ - 1;
  } else if (command == 3) {  // specific
    isr_ &= ~(1u << (value & 7));
  }
}

}  // namespace pc
