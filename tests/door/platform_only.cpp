// Built as the show's code is: the door and the show's own headers are there.
#include "driver/platform.h"
#include "screen/vga.h"

uint8_t ReadStatus() {
  return PortIn(0x3DA);
}
