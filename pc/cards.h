// The optional cards of the simulated PC: every device that a configuration
// adds beyond the machine's core (the PIC, the PIT, the VGA, and the Sound
// Blaster's DSP, which the bus calls directly). The machine builds, checks
// and holds them through this list only.
//
// A card's configuration (a member of MachineConfig) names the card's class
// as `Card` and has `present`, `ports()`, `Check()`, the name that messages
// give the card (kName), its short name (kId) and whether it may be left out
// (kRemovable); the card is built from the CardWiring and its
// configuration, and installs itself on the bus. A configuration lives in a
// header of its own (pc/gf1_config.h beside pc/gf1.h), so that what makes
// and checks configurations does not compile against the cards. To add a
// card: give MachineConfig its configuration, name that member here, and
// include the card's header where the core builds its cards (core.cpp).
#pragma once

#include "pc/config.h"

namespace pc {

template <auto... kConfigs>
struct CardList {
  // Calls `f` with each card's configuration in `config`, in the list's
  // order (the order in which cards are built and checked).
  template <typename F>
  static void ForEach(const MachineConfig& config, F&& f) {
    (f(config.*kConfigs), ...);
  }
};

using OptionalCards = CardList<&MachineConfig::gus, &MachineConfig::dac>;

}  // namespace pc
