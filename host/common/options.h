// Command-line options of poemshow, shared by its front-ends.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "pc/config.h"

namespace host {

// Exit codes of the front-end itself. The show's own codes (0, 100, 106,
// 203, ...) pass through unchanged; these are chosen apart from them.
inline constexpr int kExitUsage = 64;    // bad option or value
inline constexpr int kExitNoInput = 66;  // the DOS folder does not exist
inline constexpr int kExitCannotCreate =
    73;  // an output exists (no --force) or its folder is missing
inline constexpr int kExitOutputFailed = 74;  // an output could not be written
inline constexpr int kExitInterrupted = 130;  // stopped by a signal; no outputs kept
// Live window: how a run that the user ends early exits.
inline constexpr int kExitClosed = 80;       // the window was closed or Esc was pressed
inline constexpr int kExitTerminated = 143;  // SIGTERM (128 + 15); SIGINT gives 130

struct Screenshot {
  double time_s = 0;
  std::string path;
};

struct Options {
  bool headless = false;
  bool fast = false;
  // Live window.
  bool no_sound = false;     // no audio device: silent, paced by the wall clock
  uint32_t latency_ms = 60;  // how far the machine may run ahead of the sound heard
  bool stats = false;        // a line of figures about pacing and sound at the end
  std::vector<Screenshot> screenshots;
  std::string frames_dir;
  std::string wav_path;
  std::string video_path;          // --video: the whole run as an MP4 file
  std::string contact_sheet_path;  // --contact-sheet: the key moments as one PNG
  bool timeline = false;
  // The simulated PC (its dos_directory empty: the default folder; its
  // console left at its defaults).
  pc::MachineConfig machine;
  bool force = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name, and checks the machine they
// describe (pc::CheckConfig). On failure returns false and sets `error` to a
// one-line message naming the option.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// "--help" text: every option and the exit codes.
std::string UsageText(const std::string& program);
std::string VersionText();

// "YYYY-MM-DD HH:MM:SS" into a std::tm (fields as std::tm keeps them).
bool ParseRtc(const std::string& text, std::tm& time);
// A port in hexadecimal: "220", "0x220" or "220h".
bool ParseHexPort(const std::string& text, uint16_t& port);

}  // namespace host
