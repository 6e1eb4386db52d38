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

#include "pc/dac.h"
#include "pc/dos.h"
#include "pc/gf1.h"
#include "pc/sb_dsp.h"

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
  std::istream* console_in = nullptr;    // nullptr = std::cin
  std::ostream* console_out = nullptr;   // nullptr = std::cout
  // File descriptor behind console_in, or -1. When set, a console read that
  // would block first waits for this descriptor with poll(), so that a stop
  // request (RequestStop) ends the program even while it waits for input.
  int console_fd = -1;

  // The Sound Blaster's DSP, which the machine holds in place, and the
  // optional cards (pc/cards.h).
  SbDspConfig sb;
  PortDacConfig dac;
  Gf1Config gus;
};

// Empty when a machine can be built from `config`, else a message that
// names the setting at fault: a device's own settings, and cards that would
// share ports.
std::string CheckConfig(const MachineConfig& config);

}  // namespace pc
