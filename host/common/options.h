// Command-line options of poemshow, shared by its front-ends.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace host {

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
  std::optional<std::tm> rtc;
  uint32_t memory_kib = 640;
  std::string dos_dir;  // empty: the default folder
  uint16_t sb_port = 0x220;
  bool sb_present = true;
  uint16_t dac_port = 0x378;
  uint16_t gus_port = 0x240;
  uint32_t gus_memory_kib = 1024;
  bool gus_present = true;
  double cpu_speed = 1.0;
  bool force = false;
  bool help = false;
  bool version = false;

  // Whether the run writes any file.
  bool HasOutputs() const {
    return !screenshots.empty() || !frames_dir.empty() || !wav_path.empty() ||
           !video_path.empty() || !contact_sheet_path.empty();
  }
};

// Parses the arguments after the program name. On failure returns false and
// sets `error` to a one-line message naming the option.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// "--help" text: every option and the exit codes.
std::string UsageText(const std::string& program);
std::string VersionText();

// "YYYY-MM-DD HH:MM:SS" into a std::tm (fields as std::tm keeps them).
bool ParseRtc(const std::string& text, std::tm& time);
// A port in hexadecimal: "220", "0x220" or "220h".
bool ParseHexPort(const std::string& text, uint16_t& port);

}  // namespace host
