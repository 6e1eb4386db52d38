#include "host/common/card_options.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

// In the order --help lists them.
constexpr CardOptionNames kCardOptions[] = {
    {pc::SbDspConfig::kId, "--sb-port", "--no-sb"},
    {pc::PortDacConfig::kId, "--dac-port", nullptr},
    {pc::Gf1Config::kId, "--gus-port", "--no-gus"},
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

constexpr const char* kCardPortWants = "a hexadecimal base port 210 to 260 in steps of 10";

// The row that moves `card`; its help ends with the card's default port.
template <typename Config>
OptionRow PortRow(Config& card, bool (*fits)(uint16_t), const char* wants, std::string help) {
  return {.name = CardOptionsFor(Config::kId)->port_option,
          .value = "P",
          .takes = HexPort(card.port, fits, wants),
          .help = help + " (default " + Hex(Config{}.port) + ")"};
}

// The row that leaves `card` out.
template <typename Config>
OptionRow AbsentRow(Config& card, std::string help) {
  return {.name = CardOptionsFor(Config::kId)->absent_option,
          .takes = Flag(card.present, false),
          .help = std::move(help)};
}

}  // namespace

const CardOptionNames* CardOptionsFor(const char* id) {
  for (const CardOptionNames& names : kCardOptions) {
    if (std::strcmp(names.id, id) == 0) return &names;
  }
  return nullptr;
}

std::vector<OptionRow> CardOptionRows(pc::MachineConfig& machine) {
  pc::Gf1Config& gus = machine.gus;
  return {
      PortRow(machine.sb, &pc::SbDspConfig::IsBasePort, kCardPortWants,
              "Sound Blaster base port, hex 210..260"),
      AbsentRow(machine.sb, "no Sound Blaster in the machine"),
      PortRow(machine.dac, &pc::PortDacConfig::IsPort,
              "a hexadecimal port 100 to 3FF outside the video ports 3B0 to 3DF",
              "port of the 8-bit DAC, hex 100 to 3FF outside the\n"
              "video ports 3B0 to 3DF"),
      PortRow(gus, &pc::Gf1Config::IsBasePort, kCardPortWants, "GUS base port, hex 210..260"),
      {.name = "--gus-memory",
       .value = "KIB",
       .takes = Checked<uint32_t>(
           [](const std::string& text) -> std::optional<uint32_t> {
             const std::optional<uint32_t> kib = ParseUnsigned(text);
             if (!kib || !pc::Gf1Config::IsMemorySize(*kib)) return std::nullopt;
             return kib;
           },
           "256, 512 or 1024 (KiB)", [&gus](uint32_t kib) { gus.memory_kib = kib; }),
       .help = "GUS memory: 256, 512 or 1024 (default " +
               std::to_string(pc::Gf1Config{}.memory_kib) + ")"},
      AbsentRow(gus, "no GUS in the machine"),
  };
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
