// The options that place the simulated PC's cards, by the cards' short
// names (pc's kId), and a configuration's fault worded with them.
#pragma once

#include <string>

#include "pc/config.h"

namespace host {

struct CardOptionNames {
  const char* id;             // the card's kId
  const char* port_option;    // moves it
  const char* absent_option;  // leaves it out; null when it cannot be
};

// The names for card `id` (a pc kId); null for a device no option places.
const CardOptionNames* CardOptionsFor(const char* id);

// What pc::CheckConfig found, as the options' user reads it: two cards that
// would share ports come with the options that move or leave them out.
std::string DescribeFault(const pc::ConfigFault& fault);

}  // namespace host
