// Where the Gravis UltraSound sits and how much DRAM it has: the card's
// settings, apart from the card (pc/gf1.h), so that a configuration can be
// made and checked without it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/ports.h"

namespace pc {

class Gf1;

// Where the GUS sits (its base port as the card's jumpers set it) and how
// much DRAM it has.
struct Gf1Config {
  using Card = Gf1;
  bool present = true;
  uint16_t port = 0x240;
  uint32_t memory_kib = 1024;

  // How the machine's messages name the card, and the short name by which
  // a front-end finds its own settings for it; it may be left out.
  static constexpr const char* kName = "the GUS";
  static constexpr const char* kId = "gus";
  static constexpr bool kRemovable = true;

  static bool IsBasePort(uint16_t port) { return IsCardBasePort(port); }
  // 256, 512 or 1024 KiB.
  static bool IsMemorySize(uint32_t kib) { return kib == 256 || kib == 512 || kib == 1024; }
  static PortRanges PortsAt(uint16_t port) {
    return {{port, 16}, {static_cast<uint16_t>(port + 0x100), 16}};
  }
  PortRanges ports() const { return PortsAt(port); }
  // Empty when the settings are valid, else what is wrong with them.
  std::string Check() const;
};

}  // namespace pc
