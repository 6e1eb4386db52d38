// modrender: plays a module through the show's own player on the simulated
// PC and writes what the chosen sound card puts out as a WAV file. The
// program run by the machine does what the show does (SelectDevice,
// MasterVolume, LoadModule, StartPlayback), lets virtual time run and ends
// with StopPlayback; a tap on the timer interrupt follows the song position
// for the trace, the pass count and the progress bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace host {

// Exit codes of modrender.
inline constexpr int kModrenderUsage = 64;         // bad option or value
inline constexpr int kModrenderNotAModule = 65;    // empty, cut short, another format
inline constexpr int kModrenderNoInput = 66;       // the input cannot be opened or read
inline constexpr int kModrenderRefused = 67;       // a module the player does not play
inline constexpr int kModrenderOutputExists = 73;  // the output exists (no --force)
inline constexpr int kModrenderOutputFailed = 74;  // the output cannot be written
inline constexpr int kModrenderSigint = 130;       // stopped by SIGINT; no output kept
inline constexpr int kModrenderSigterm = 143;      // stopped by SIGTERM; no output kept

// Longest render when no --seconds bounds it: a song that never comes back to
// its first order stops here.
inline constexpr double kModrenderLongest_s = 3600;

enum class RenderDevice { kSoundBlaster, kGus };

struct ModrenderOptions {
  std::string input;
  std::string output;  // "-" = standard output; empty = none
  RenderDevice device = RenderDevice::kSoundBlaster;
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
bool ParseModrenderOptions(const std::vector<std::string>& args, ModrenderOptions& options,
                           std::string& error);
std::string ModrenderUsage();

// The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none did.
// Set from a signal handler; the run checks it as virtual time goes by.
extern std::atomic<int> g_modrender_signal;

struct ModrenderStreams {
  std::ostream* out;      // --info and --trace text
  std::ostream* err;      // messages
  int stdout_fd = 1;      // where "-o -" writes the WAV file
  bool progress = false;  // draw a progress bar on err
};

// Runs modrender; returns its exit code.
int RunModrender(const ModrenderOptions& options, const ModrenderStreams& streams);

}  // namespace host
