// The options that place the simulated PC's cards, by the cards' short
// names (pc's kId): the rows of an options table that move them, size them
// or leave them out, and a configuration's fault worded with their names.
#pragma once

#include <string>
#include <vector>

#include "host/common/option_table.h"
#include "pc/config.h"

namespace host {

struct CardOptionNames {
  const char* id;             // the card's kId
  const char* port_option;    // moves it
  const char* absent_option;  // leaves it out; null when it cannot be
};

// The names for card `id` (a pc kId); null for a device no option places.
const CardOptionNames* CardOptionsFor(const char* id);

// The cards' rows of an options table, setting `machine`: each card's port,
// its other settings and the option that leaves it out, card by card.
std::vector<OptionRow> CardOptionRows(pc::MachineConfig& machine);

// What pc::CheckConfig found, as the options' user reads it: two cards that
// would share ports come with the options that move or leave them out.
std::string DescribeFault(const pc::ConfigFault& fault);

}  // namespace host
