// modrender's command line: its options, --help, and its exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/modplay/play.h"

namespace modrender {

// Exit codes.
inline constexpr int kExitUsage = 64;         // bad option or value
inline constexpr int kExitNotAModule = 65;    // empty, cut short, another format
inline constexpr int kExitNoInput = 66;       // the input cannot be opened or read
inline constexpr int kExitRefused = 67;       // a module the player does not play
inline constexpr int kExitOutputExists = 73;  // the output exists (no --force)
inline constexpr int kExitOutputFailed = 74;  // the output cannot be written
inline constexpr int kExitSigint = 130;       // stopped by SIGINT; no output kept
inline constexpr int kExitSigterm = 143;      // stopped by SIGTERM; no output kept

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
