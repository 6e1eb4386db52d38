// Ranges of the I/O space, as devices occupy them and configurations place
// them: what a card's configuration needs without its device.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// Ports [first, first + count) of the I/O space.
struct PortRange {
  uint16_t first = 0;
  uint16_t count = 0;
  bool Overlaps(const PortRange& other) const {
    return first < other.first + other.count && other.first < first + count;
  }
};
using PortRanges = std::vector<PortRange>;
// Whether any range of `a` shares a port with any range of `b`.
inline bool Overlap(const PortRanges& a, const PortRanges& b) {
  for (const PortRange& x : a) {
    for (const PortRange& y : b) {
      if (x.Overlaps(y)) return true;
    }
  }
  return false;
}

// The base ports that the jumpers of the period's sound cards offer: 210h to
// 260h in steps of 10h.
inline constexpr bool IsCardBasePort(uint16_t port) {
  return port >= 0x210 && port <= 0x260 && port % 0x10 == 0;
}

}  // namespace pc
