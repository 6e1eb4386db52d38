// Where the Sound Blaster sits: the card's settings, apart from its DSP
// (pc/sb_dsp.h), so that a configuration can be made and checked without it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/ports.h"

namespace pc {

// Where the Sound Blaster sits: its base port as the card's jumpers set it.
struct SbDspConfig {
  bool present = true;
  uint16_t port = 0x220;

  // How the machine's messages name the card, and the short name by which
  // a front-end finds its own settings for it; it may be left out.
  static constexpr const char* kName = "the Sound Blaster";
  static constexpr const char* kId = "sb";
  static constexpr bool kRemovable = true;

  static bool IsBasePort(uint16_t port) { return IsCardBasePort(port); }
  static PortRanges PortsAt(uint16_t port) { return {{port, 16}}; }
  PortRanges ports() const { return PortsAt(port); }
  // Empty when the settings are valid, else what is wrong with them.
  std::string Check() const;
};

}  // namespace pc
