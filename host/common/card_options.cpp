#include "host/common/card_options.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr CardOptionNames kCardOptions[] = {
    {"sb", "--sb-port", "--no-sb"},
    {"gus", "--gus-port", "--no-gus"},
    {"dac", "--dac-port", nullptr},
};

}  // namespace

const CardOptionNames* CardOptionsFor(const char* id) {
  for (const CardOptionNames& names : kCardOptions) {
    if (std::strcmp(names.id, id) == 0) return &names;
  }
  return nullptr;
}

std::string DescribeFault(const pc::ConfigFault& fault) {
  if (!fault.shared_ports) return fault.message;
  const CardOptionNames* a = CardOptionsFor(fault.first.id);
  const CardOptionNames* b = CardOptionsFor(fault.second.id);
  if (!a || !b) return fault.message;
  char text[200];
  if (a->absent_option && b->absent_option) {
    std::snprintf(text, sizeof text, "%s (use %s, %s, %s or %s)", fault.message.c_str(),
                  a->port_option, b->port_option, a->absent_option, b->absent_option);
  } else {
    const bool first_stays = !a->absent_option;
    const CardOptionNames& staying = first_stays ? *a : *b;
    const pc::DevicePlacement& at = first_stays ? fault.first : fault.second;
    std::snprintf(text, sizeof text, "%s %Xh lies on a sound card's ports", staying.port_option,
                  at.port);
  }
  return text;
}

}  // namespace host
