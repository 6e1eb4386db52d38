// How a simulated PC is built: the machine's own settings and the
// configuration of each device that a configuration places, and the one
// check of the whole.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pc/dac_config.h"
#include "pc/dos.h"
#include "pc/gf1_config.h"
#include "pc/sb_dsp_config.h"

namespace pc {

// Conventional memory the machine can have.
inline constexpr uint32_t kMaxMemoryKib = 640;

struct MachineConfig {
  // Conventional memory (at most kMaxMemoryKib). The heap is what lies above
  // the program's first 100 KiB: 640 KiB gives 540 KiB of heap.
  uint32_t memory_kib = 640;
  double cpu_speed = 1.0;            // scales the display-memory cost (2.0 = twice as fast)
  std::optional<std::tm> rtc_start;  // fixed RTC start (reproducible runs); else host local time
  std::string dos_directory;         // host folder mounted as the DOS current directory
  std::vector<DosMemoryFile> dos_files;  // files in that directory held in memory, found first
  // The console. What the program writes goes to the text screen and, the
  // same text, to console_out; its answers come from the keyboard. The
  // bytes of console_in are typed on it as keystrokes (a line end as Enter),
  // one each type_pace_ms of virtual time after the program began to wait
  // for it (0: at once).
  std::istream* console_in = nullptr;   // nullptr = std::cin
  std::ostream* console_out = nullptr;  // nullptr = std::cout
  uint32_t type_pace_ms = 0;
  // File descriptor behind console_in, or -1. When set, the machine waits
  // for a byte there with poll() beside a stop request (RequestStop) and
  // keys from the host, so that either ends the wait.
  int console_fd = -1;
  // A person types on the host's keyboard (the live window): the keyboard
  // stays a source of input while the machine runs, so the end of
  // console_in does not end the console's input, and while the program
  // waits for a key the clock runs on, a frame at a time, for the front-end
  // to pace. Without it, the end of console_in is the end of input and
  // virtual time stands still while the machine waits for a byte of it.
  bool live_keyboard = false;
  // The command that started the program, shown at DOS's prompt before the
  // program's output ("C:\>COMMAND"); DOS shows its prompt again after the
  // program's end. Empty: no prompt.
  std::string dos_command;

  // The Sound Blaster's DSP, which the machine holds in place, and the
  // optional cards (pc/cards.h).
  SbDspConfig sb;
  PortDacConfig dac;
  Gf1Config gus;
};

// A device as the check of shared ports sees it: its short name (kId),
// whether it may be left out, and its base port.
struct DevicePlacement {
  const char* name;  // kName
  const char* id;    // kId
  bool removable;
  uint16_t port;
};

// What CheckConfig finds wrong with a configuration.
struct ConfigFault {
  // Empty when a machine can be built, else what is wrong, in the machine's
  // own terms (a front-end words it with its own settings' names).
  std::string message;
  // Set when two devices would share ports: the two, in the order of the
  // card list (the Sound Blaster first).
  bool shared_ports = false;
  DevicePlacement first{};
  DevicePlacement second{};
  explicit operator bool() const { return !message.empty(); }
};

// A device's own settings, then cards that would share ports.
ConfigFault CheckConfig(const MachineConfig& config);

}  // namespace pc
