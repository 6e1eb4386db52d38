#include "pc/config.h"

#include <cmath>
#include <cstdio>

#include "pc/cards.h"

namespace pc {

namespace {

// A present device as the shared-port check sees it.
struct Placement {
  DevicePlacement device;
  PortRanges ports;
};

template <typename Config>
Placement PlacementOf(const Config& config) {
  return {{Config::kName, Config::kId, Config::kRemovable, config.port}, config.ports()};
}

ConfigFault SharedPorts(const DevicePlacement& a, const DevicePlacement& b) {
  char text[160];
  if (a.removable && b.removable) {
    std::snprintf(text, sizeof text, "%s (%Xh) and %s (%Xh) would share ports", a.name, a.port,
                  b.name, b.port);
  } else {
    const DevicePlacement& staying = a.removable ? b : a;
    std::snprintf(text, sizeof text, "%s at %Xh lies on a sound card's ports", staying.name,
                  staying.port);
  }
  return {text, true, a, b};
}

}  // namespace

ConfigFault CheckConfig(const MachineConfig& config) {
  if (config.memory_kib > kMaxMemoryKib) {
    return {"conventional memory is at most " + std::to_string(kMaxMemoryKib) + " KiB"};
  }
  if (!(config.cpu_speed > 0) || !std::isfinite(config.cpu_speed)) {
    return {"CPU speed must be a positive number"};
  }
  std::string error = config.sb.Check();
  std::vector<Placement> placed;
  if (config.sb.present) placed.push_back(PlacementOf(config.sb));
  OptionalCards::ForEach(config, [&](const auto& card) {
    if (error.empty()) error = card.Check();
    if (card.present) placed.push_back(PlacementOf(card));
  });
  if (!error.empty()) return {error};
  // The first two that would share a port, in the order of the list.
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      if (Overlap(placed[i].ports, placed[j].ports))
        return SharedPorts(placed[i].device, placed[j].device);
    }
  }
  return {};
}

}  // namespace pc
