// modrender's command line: its options, --help, and its exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "tools/modplay/play.h"

namespace modrender {

// Longest render when no --seconds bounds it: a song that never comes back to
// its first order stops here.
inline constexpr double kLongest_s = 3600;

struct Options {
  std::string input;
  std::string output;  // "-" = standard output; empty = none
  modplay::Card device = modplay::Card::kSoundBlaster;
  uint32_t rate_hz = 0;  // 0: the card's own rate, unresampled
  double seconds = 0;    // 0: not bounded by time
  uint32_t loops = 1;    // passes through the order list (when seconds is 0)
  uint16_t volume = 64;  // MasterVolume
  bool info = false;
  bool trace = false;
  bool force = false;
  bool help = false;
};

// Parses the arguments after the program name; false with a one-line
// `error` naming the option.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The --help text: every option and the exit codes.
std::string Usage();

}  // namespace modrender
