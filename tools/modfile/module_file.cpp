#include "tools/modfile/module_file.h"

#include <cstring>

namespace host {

namespace {

constexpr size_t kSignatureOffset = 1080;
constexpr int kPlayerPatternLimit = 100;  // the player holds patterns 0..99
constexpr int kOrderCount = 128;

// Text of `count` bytes: up to the first zero byte, other unprintable bytes
// shown as '.', trailing blanks cut.
std::string PrintableText(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && bytes[i] != 0; ++i) {
    const uint8_t c = bytes[i];
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool Is(const uint8_t* bytes, const char* text) {
  return std::memcmp(bytes, text, 4) == 0;
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Channel count named by a tag of the forms "nCHN" and "nnCH", else 0.
int TaggedChannels(const uint8_t* tag) {
  if (IsDigit(tag[0]) && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
    return tag[0] - '0';
  }
  if (IsDigit(tag[0]) && IsDigit(tag[1]) && tag[2] == 'C' && tag[3] == 'H') {
    return (tag[0] - '0') * 10 + (tag[1] - '0');
  }
  if (Is(tag, "FLT8") || Is(tag, "CD81") || Is(tag, "OKTA") || Is(tag, "OCTA")) return 8;
  return 0;
}

// Other module formats, told by their own marks.
std::string OtherFormat(const std::vector<uint8_t>& bytes) {
  auto at = [&bytes](size_t offset, const char* mark) {
    const size_t n = std::strlen(mark);
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, mark, n) == 0;
  };
  if (at(0, "Extended Module:")) return "an XM module";
  if (at(44, "SCRM")) return "an S3M module";
  if (at(0, "IMPM")) return "an IT module";
  if (at(0, "MTM")) return "an MTM module";
  if (at(0, "MThd")) return "a MIDI file";
  if (at(0, "RIFF")) return "a RIFF file (WAV or similar)";
  return "";
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

std::string NoteName(uint8_t note) {
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                         "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note == 0 || note > 36) return "---";
  const int n = note - 1;
  return std::string(kNames[n % 12]) + static_cast<char>('1' + n / 12);
}

ModuleSummary InspectModule(const std::vector<uint8_t>& bytes) {
  ModuleSummary s;
  s.file_bytes = bytes.size();
  auto not_a_module = [&s](std::string reason) {
    s.verdict = ModuleVerdict::kNotAModule;
    s.reason = std::move(reason);
    return s;
  };
  auto refused = [&s](std::string reason) {
    s.verdict = ModuleVerdict::kRefused;
    s.reason = std::move(reason);
    return s;
  };
  if (bytes.empty()) return not_a_module("the file is empty");
  const std::string other = OtherFormat(bytes);
  if (!other.empty()) return not_a_module("it is " + other + ", not a four-channel MOD");
  if (bytes.size() > kLargestModuleBytes) {
    return not_a_module("at " + std::to_string(bytes.size()) +
                        " bytes it is larger than any four-channel module can be (" +
                        std::to_string(kLargestModuleBytes) + ")");
  }

  // The loader reads the four bytes at 1080 of every file first.
  bool long_form = false;
  if (bytes.size() >= kSignatureOffset + 4) {
    const uint8_t* tag = bytes.data() + kSignatureOffset;
    bool printable = true;
    for (int i = 0; i < 4; ++i) printable = printable && tag[i] >= 0x20 && tag[i] < 0x7F;
    if (printable) s.signature.assign(reinterpret_cast<const char*>(tag), 4);
    long_form = Is(tag, "M.K.") || Is(tag, "FLT4");
    const int channels = TaggedChannels(tag);
    if (!long_form && channels != 0) {
      const std::string count = std::to_string(channels);
      // "an 8-", "an 11-", "an 18-", "an 80-": the numbers said with a vowel first.
      const bool vowel = count[0] == '8' || count == "11" || count == "18";
      return refused("its signature \"" + s.signature + "\" marks " + (vowel ? "an " : "a ") +
                     count +
                     "-channel module; the player plays four-channel modules (\"M.K.\", "
                     "\"FLT4\" or 15 samples)");
    }
  }
  s.sample_count = long_form ? 31 : 15;
  const size_t header_bytes = long_form ? 1084 : 600;
  if (bytes.size() < header_bytes) {
    return not_a_module("at " + std::to_string(bytes.size()) +
                        " bytes it is shorter than a module's header (" +
                        std::to_string(header_bytes) + " bytes for " +
                        std::to_string(s.sample_count) + " samples)");
  }

  s.title = PrintableText(bytes.data(), 20);
  uint64_t sample_bytes = 0;
  bool sample_too_long = false;
  bool implausible = false;
  for (int i = 0; i < s.sample_count; ++i) {
    const uint8_t* h = bytes.data() + 20 + 30 * i;
    ModuleSample sample;
    sample.name = PrintableText(h, 22);
    const uint16_t words = Word(h + 22);
    sample.length_bytes = uint32_t{words} * 2;
    sample.finetune = h[24];
    sample.volume = h[25];
    sample.loop_start_bytes = Word(h + 26) * (long_form ? 2u : 1u);
    sample.loop_length_bytes = Word(h + 28) * (long_form ? 2u : 1u);
    if (words >= 32768) sample_too_long = true;
    if (sample.volume > 64 || sample.finetune > 15) implausible = true;
    sample_bytes += sample.length_bytes;
    s.samples.push_back(sample);
  }
  const uint8_t* song = bytes.data() + 20 + 30 * s.sample_count;
  s.song_length = song[0];
  s.restart = song[1];
  std::memcpy(s.orders, song + 2, kOrderCount);
  s.highest_pattern = 0;
  for (uint8_t order : s.orders) {
    if (order > s.highest_pattern) s.highest_pattern = order;
  }
  s.needed_bytes =
      header_bytes + 1024ull * (static_cast<uint64_t>(s.highest_pattern) + 1) + sample_bytes;

  // Without a signature any file long enough reads as 15 samples; take it
  // for a module only when its header holds values a module can have.
  if (!long_form && (implausible || s.song_length == 0 || s.song_length > kOrderCount ||
                     s.highest_pattern >= kOrderCount)) {
    return not_a_module(
        "it has no four-channel signature at byte 1080 (\"M.K.\" or \"FLT4\"), and its header "
        "does not read as a 15-sample module either");
  }
  if (s.song_length == 0) return refused("its song length is 0: it has nothing to play");
  if (s.highest_pattern >= kPlayerPatternLimit) {
    return refused("its order list names pattern " + std::to_string(s.highest_pattern) +
                   "; the player holds patterns 0 to " + std::to_string(kPlayerPatternLimit - 1));
  }
  if (sample_too_long) {
    return refused("a sample is 32768 words (64 KiB) or longer; the player's samples are shorter");
  }
  if (bytes.size() < s.needed_bytes) {
    return not_a_module("it is cut short: its header calls for " + std::to_string(s.needed_bytes) +
                        " bytes, the file has " + std::to_string(bytes.size()));
  }
  s.verdict = ModuleVerdict::kPlayable;
  return s;
}

}  // namespace host
