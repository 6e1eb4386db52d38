// A four-channel module file read the way the show's loader reads it: the
// four bytes at 1080 first, then the title, the 15 or 31 sample headers, the
// song length, the order table, the patterns up to the highest one named in
// any of the 128 orders, and the sample bytes in sample order without gaps.
//
// Read() never fails: it records what the bytes hold and where each part
// lies, also for a file that ends early (the offsets then point past its
// end). Inspect() decides whether the player can play the file, with a reason
// a person can act on when it cannot. Shared by modrender, modgen, the fuzz
// harness and the tests; it needs nothing but the standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modfile {

inline constexpr size_t kTitleBytes = 20;
inline constexpr size_t kSampleHeaderBytes = 30;
inline constexpr size_t kSignatureOffset = 1080;
inline constexpr size_t kSignatureBytes = 4;
inline constexpr int kOrderCount = 128;
inline constexpr int kRowCount = 64;
inline constexpr int kChannelCount = 4;
inline constexpr size_t kCellBytes = 4;
inline constexpr size_t kPatternBytes = kRowCount * kChannelCount * kCellBytes;

// Largest file a four-channel module can be: the 31-sample header, all 128
// patterns and 31 samples of the longest length the header can state.
// The periods a cell stores for notes 1..36 (C-1 .. B-3), lowest first: the
// format's notes at finetune 0.
inline constexpr std::array<uint16_t, 36> kNotePeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

inline constexpr uint64_t kLargestModuleBytes = 1084 + 128 * 1024 + 31 * 131070;

// What the four bytes at 1080 tell the loader.
enum class Signature {
  kUnread,       // the file ends before byte 1084, so the loader's first read fails
  kFourChannel,  // "M.K." or "FLT4": 31 samples
  kRefused,      // "6CHN", "8CHN" or "FLT8": the loader refuses the file
  kNone,         // any other four bytes: 15 samples
};

// One sample header, each field as stored, with the values the loader keeps.
struct SampleHeader {
  std::string name;  // printable characters up to the first zero byte, trailing blanks cut
  uint16_t length_words = 0;
  uint8_t finetune = 0;     // the whole byte; the player's finetune row is its low nibble
  uint8_t volume = 0;       // as stored, also above 64
  uint16_t loop_start = 0;  // as stored: words in a 31-sample file, bytes in a 15-sample one
  uint16_t loop_length = 0;
  bool loop_in_words = false;

  uint32_t length_bytes() const { return uint32_t{length_words} * 2; }
  // The loop as the header states it, in bytes, not cut to 16 bits.
  uint32_t loop_start_bytes() const {
    return loop_in_words ? uint32_t{loop_start} * 2 : loop_start;
  }
  uint32_t loop_length_bytes() const {
    return loop_in_words ? uint32_t{loop_length} * 2 : loop_length;
  }
  // As the loader stores them: the volume at most 64, the loop in 16 bits.
  uint8_t loaded_volume() const { return volume > 64 ? 64 : volume; }
  uint16_t loaded_loop_start() const { return static_cast<uint16_t>(loop_start_bytes()); }
  uint16_t loaded_loop_length() const { return static_cast<uint16_t>(loop_length_bytes()); }
};

// One pattern cell as the file holds it.
struct Cell {
  uint8_t sample = 0;   // 0..31, 0 = none
  uint16_t period = 0;  // Amiga period 0..4095, 0 = no note
  uint8_t effect = 0;   // 0..15
  uint8_t param = 0;
};

// The fields of a module file. `bytes` is a view of the file given to Read():
// it must outlive the Module.
struct Module {
  std::span<const uint8_t> bytes;
  Signature signature = Signature::kUnread;
  std::string
      signature_text;       // the four bytes at 1080 when the file has them and they are printable
  int sample_count = 0;     // 15 or 31; 0 for a refused signature (the loader reads no further)
  size_t header_bytes = 0;  // where pattern 0 starts: 1084 or 600 (0 with sample_count 0)
  bool header_complete = false;  // the bytes reach pattern 0: every field below is read
  std::array<uint8_t, kTitleBytes> title_bytes{};
  std::string title;  // printable characters of the title, trailing blanks cut
  std::vector<SampleHeader> samples;
  uint8_t song_length = 0;  // as stored
  uint8_t restart = 0;
  std::array<uint8_t, kOrderCount> orders{};
  uint8_t highest_pattern = 0;  // largest of all 128 order entries

  size_t orders_offset() const { return kTitleBytes + kSampleHeaderBytes * samples.size() + 2; }
  size_t pattern_offset(int pattern) const {
    return header_bytes + kPatternBytes * static_cast<size_t>(pattern);
  }
  // Where sample `index` starts: after the patterns 0..highest_pattern and the
  // samples before it.
  uint64_t sample_offset(int index) const;
  // The bytes the loader reads in all: header, patterns and samples.
  uint64_t needed_bytes() const { return sample_offset(static_cast<int>(samples.size())); }
  // The file holds all of pattern `pattern`.
  bool holds_pattern(int pattern) const {
    return header_complete && pattern_offset(pattern) + kPatternBytes <= bytes.size();
  }
  // A cell of a pattern the file holds (see holds_pattern; std::out_of_range else).
  Cell cell(int pattern, int row, int channel) const;
  // The bytes of sample `index` as far as the file holds them.
  std::span<const uint8_t> sample_data(int index) const;
};

Module Read(std::span<const uint8_t> bytes);

enum class Playability {
  kPlayable,
  kNotAModule,  // empty, too short, another format, or a header that says too much
  kRefused,     // a module of a kind or size the player does not play
};

struct Verdict {
  Playability playability = Playability::kNotAModule;
  std::string reason;  // why it is not playable (empty when it is)
};

// Whether the player can load and play `module` (read from all of a file).
Verdict Inspect(const Module& module);

// "C-1" .. "B-3" for note index 1..36 (period table column + 1), "---" for 0.
std::string NoteName(uint8_t note);

}  // namespace modfile
