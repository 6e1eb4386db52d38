// Built as the show's code is: the machine's own headers are not there, so
// this must not build.
#include "driver/platform.h"
#include "pc/machine.h"

uint8_t ReadStatus() {
  return PortIn(0x3DA);
}
