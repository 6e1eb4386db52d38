#include "pc/config.h"

#include <cmath>
#include <cstdio>

#include "pc/cards.h"

namespace pc {

namespace {

// A present device as the shared-port check sees it.
struct Placement {
  const char* name;
  const char* port_setting;
  const char* absent_setting;  // null: the device cannot be left out
  uint16_t port;
  PortRanges ports;
};

template <typename Config>
Placement PlacementOf(const Config& config) {
  return {Config::kName, Config::kPortSetting, Config::kAbsentSetting, config.port, config.ports()};
}

// Two cards that can both be left out are moved or left out; a device that
// stays is moved off the card's ports.
std::string SharedPortsMessage(const Placement& a, const Placement& b) {
  char text[200];
  if (a.absent_setting && b.absent_setting) {
    std::snprintf(
        text, sizeof text, "%s (%Xh) and %s (%Xh) would share ports (use %s, %s, %s or %s)", a.name,
        a.port, b.name, b.port, a.port_setting, b.port_setting, a.absent_setting, b.absent_setting);
  } else {
    const Placement& staying = a.absent_setting ? b : a;
    std::snprintf(text, sizeof text, "%s %Xh lies on a sound card's ports", staying.port_setting,
                  staying.port);
  }
  return text;
}

}  // namespace

std::string CheckConfig(const MachineConfig& config) {
  if (config.memory_kib > kMaxMemoryKib) {
    return "conventional memory is at most " + std::to_string(kMaxMemoryKib) + " KiB";
  }
  if (!(config.cpu_speed > 0) || !std::isfinite(config.cpu_speed)) {
    return "CPU speed must be a positive number";
  }
  std::string error = config.sb.Check();
  std::vector<Placement> placed;
  if (config.sb.present) placed.push_back(PlacementOf(config.sb));
  OptionalCards::ForEach(config, [&](const auto& card) {
    if (error.empty()) error = card.Check();
    if (card.present) placed.push_back(PlacementOf(card));
  });
  if (!error.empty()) return error;
  // The first two that would share a port, in the order of the list.
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      if (Overlap(placed[i].ports, placed[j].ports))
        return SharedPortsMessage(placed[i], placed[j]);
    }
  }
  return {};
}

}  // namespace pc
