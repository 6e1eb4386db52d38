// What modrender learns about a module file before the player sees it: the
// header read the way the loader reads it, and whether the file can be played
// at all. It lets the tool refuse a file with a clear reason (not a module, a
// kind the player does not play, cut short) instead of letting the simulated
// program end with a bare I/O error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Largest file a four-channel module can be: the 31-sample header, all 128
// patterns and 31 samples of the longest length the header can state.
inline constexpr uint64_t kLargestModuleBytes = 1084 + 128 * 1024 + 31 * 131070;

struct ModuleSample {
  std::string name;
  uint32_t length_bytes = 0;  // words x 2, as stated
  uint8_t finetune = 0;       // as stored; -8..7 in its low nibble
  uint8_t volume = 0;         // as stored
  uint32_t loop_start_bytes = 0;
  uint32_t loop_length_bytes = 0;
};

enum class ModuleVerdict {
  kPlayable,
  kNotAModule,  // too short, another format, or a header that says too much
  kRefused,     // a module of a kind or size the player does not play
};

struct ModuleSummary {
  ModuleVerdict verdict = ModuleVerdict::kNotAModule;
  std::string reason;     // why it is not playable (empty when it is)
  std::string signature;  // the four bytes at 1080 when they are printable, else empty
  std::string title;      // printable characters of the 20 title bytes, trailing blanks cut
  int sample_count = 0;   // 15 or 31
  int song_length = 0;    // as stored
  int restart = 0;
  uint8_t orders[128] = {};
  int highest_pattern = 0;  // largest of all 128 order entries
  std::vector<ModuleSample> samples;
  uint64_t needed_bytes = 0;  // header + patterns + sample bytes the loader reads
  uint64_t file_bytes = 0;
};

// Reads the module's header from its bytes the way the player's loader does
// and decides whether the player can load it.
ModuleSummary InspectModule(const std::vector<uint8_t>& bytes);

// "C-1" .. "B-3" for note index 1..36 (period table column + 1), "---" for 0.
std::string NoteName(uint8_t note);

}  // namespace host
