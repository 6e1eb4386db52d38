// Command-line options of poemshow, shared by its front-ends.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/common/option_table.h"
#include "host/common/status.h"
#include "pc/config.h"

namespace host {

struct Screenshot {
  double time_s = 0;
  std::string path;
};

// The pace at which the bytes of standard input are typed into the machine
// (about nine keys a second).
inline constexpr uint32_t kDefaultTypePaceMs = 110;
inline constexpr uint32_t kMaxTypePaceMs = 5000;

// The simulated PC of a run that the options leave as it is.
inline pc::MachineConfig DefaultMachine() {
  pc::MachineConfig config;
  config.type_pace_ms = kDefaultTypePaceMs;
  return config;
}

struct Options {
  bool headless = false;
  bool fast = false;
  // Live window.
  bool no_sound = false;     // no audio device: silent, paced by the wall clock
  uint32_t latency_ms = 60;  // how far the machine may run ahead of the sound heard
  bool stats = false;        // figures about pacing and sound at the end
  bool fullscreen = false;   // start in fullscreen
  int window_width = 0;      // the window's first size (0: as large as comfortably fits)
  int window_height = 0;
  bool keys_by_position = false;  // keys by their places, not by the characters typed
  std::string audio_device;       // the window's audio device by name ("list": list them)
  std::string module_path;        // --module: this module file instead of the shipped one
  std::vector<Screenshot> screenshots;
  std::string frames_dir;
  std::string wav_path;
  std::string video_path;  // --video: the whole run as an MP4 file
  int video_width = 1280;  // --video-size: the video's picture, 4:3
  int video_height = 960;
  int video_crf = 20;  // --video-quality: the H.264 constant rate factor (lower: better, larger)
  std::string contact_sheet_path;  // --contact-sheet: the key moments as one PNG
  bool timeline = false;
  // The simulated PC (its dos_directory empty: the default folder; its
  // console's streams left at their defaults, its typing pace the default).
  pc::MachineConfig machine = DefaultMachine();
  bool force = false;
  bool help = false;
  bool version = false;

  // Whether the run writes any file.
  bool HasOutputs() const {
    return !screenshots.empty() || !frames_dir.empty() || !wav_path.empty() ||
           !video_path.empty() || !contact_sheet_path.empty();
  }
};

// poemshow's options as one table whose rows set `options`: the one place
// where each is named, read and described. To add an option, add its row
// (and its entry to docs/man/poemshow.1, which a test holds to the table).
OptionTable PoemshowOptions(Options& options);

// Parses the arguments after the program name, checks what the options say
// together and the machine they describe (pc::CheckConfig). A failure is
// exit_code::kUsage with a one-line message naming the option.
Status ParseOptions(const std::vector<std::string>& args, Options& options);

// "--help" text: every option and the exit codes.
std::string UsageText();
std::string VersionText();

// "YYYY-MM-DD HH:MM:SS" into a std::tm (fields as std::tm keeps them).
bool ParseRtc(const std::string& text, std::tm& time);

}  // namespace host
