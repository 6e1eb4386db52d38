#include "lib/modfile/module_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace modfile {

namespace {

constexpr int kPlayerPatternLimit = 100;  // the player holds patterns 0..99
constexpr size_t kLongHeaderBytes = 1084;
constexpr size_t kShortHeaderBytes = 600;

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
  return std::memcmp(bytes, text, kSignatureBytes) == 0;
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

Signature SignatureOf(const uint8_t* tag) {
  if (Is(tag, "M.K.") || Is(tag, "FLT4")) return Signature::kFourChannel;
  if (Is(tag, "6CHN") || Is(tag, "8CHN") || Is(tag, "FLT8")) return Signature::kRefused;
  return Signature::kNone;
}

// Channel count named by a tag of the forms "nCHN" and "nnCH", or by the
// eight-channel marks, else 0.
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
std::string OtherFormat(std::span<const uint8_t> bytes) {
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

}  // namespace

uint64_t Module::sample_offset(int index) const {
  uint64_t at = header_bytes + kPatternBytes * (uint64_t{highest_pattern} + 1);
  for (int i = 0; i < index && i < static_cast<int>(samples.size()); ++i) {
    at += samples[static_cast<size_t>(i)].length_bytes();
  }
  return at;
}

Cell Module::cell(int pattern, int row, int channel) const {
  if (!holds_pattern(pattern) || row < 0 || row >= kRowCount || channel < 0 ||
      channel >= kChannelCount) {
    throw std::out_of_range("modfile: no such cell in the file");
  }
  const uint8_t* c = bytes.data() + pattern_offset(pattern) +
                     kCellBytes * static_cast<size_t>(row * kChannelCount + channel);
  Cell cell;
  cell.sample = static_cast<uint8_t>((c[0] & 0x10) | c[2] >> 4);
  cell.period = static_cast<uint16_t>((c[0] & 0x0F) << 8 | c[1]);
  cell.effect = c[2] & 0x0F;
  cell.param = c[3];
  return cell;
}

std::span<const uint8_t> Module::sample_data(int index) const {
  if (index < 0 || index >= static_cast<int>(samples.size())) return {};
  const uint64_t start = sample_offset(index);
  if (start >= bytes.size()) return {};
  const uint64_t length = samples[static_cast<size_t>(index)].length_bytes();
  const uint64_t held = std::min<uint64_t>(length, bytes.size() - start);
  return bytes.subspan(static_cast<size_t>(start), static_cast<size_t>(held));
}

Module Read(std::span<const uint8_t> bytes) {
  Module m;
  m.bytes = bytes;
  // The loader reads the four bytes at 1080 of every file first.
  if (bytes.size() >= kSignatureOffset + kSignatureBytes) {
    const uint8_t* tag = bytes.data() + kSignatureOffset;
    m.signature = SignatureOf(tag);
    bool printable = true;
    for (size_t i = 0; i < kSignatureBytes; ++i) {
      printable = printable && tag[i] >= 0x20 && tag[i] < 0x7F;
    }
    if (printable) m.signature_text.assign(reinterpret_cast<const char*>(tag), kSignatureBytes);
  }
  if (m.signature == Signature::kRefused) return m;
  // A file too short for the signature reads as a 15-sample one, so that its
  // header can still be shown.
  const bool long_form = m.signature == Signature::kFourChannel;
  m.sample_count = long_form ? 31 : 15;
  m.header_bytes = long_form ? kLongHeaderBytes : kShortHeaderBytes;
  m.header_complete = bytes.size() >= m.header_bytes;
  if (!m.header_complete) return m;

  std::memcpy(m.title_bytes.data(), bytes.data(), kTitleBytes);
  m.title = PrintableText(bytes.data(), kTitleBytes);
  m.samples.reserve(static_cast<size_t>(m.sample_count));
  for (int i = 0; i < m.sample_count; ++i) {
    const uint8_t* h = bytes.data() + kTitleBytes + kSampleHeaderBytes * static_cast<size_t>(i);
    SampleHeader sample;
    sample.name = PrintableText(h, 22);
    sample.length_words = Word(h + 22);
    sample.finetune = h[24];
    sample.volume = h[25];
    sample.loop_start = Word(h + 26);
    sample.loop_length = Word(h + 28);
    sample.loop_in_words = long_form;
    m.samples.push_back(sample);
  }
  const uint8_t* song = bytes.data() + m.orders_offset() - 2;
  m.song_length = song[0];
  m.restart = song[1];
  std::memcpy(m.orders.data(), song + 2, kOrderCount);
  for (uint8_t order : m.orders) {
    if (order > m.highest_pattern) m.highest_pattern = order;
  }
  return m;
}

Verdict Inspect(const Module& m) {
  auto not_a_module = [](std::string reason) {
    return Verdict{Playability::kNotAModule, std::move(reason)};
  };
  auto refused = [](std::string reason) {
    return Verdict{Playability::kRefused, std::move(reason)};
  };
  const std::span<const uint8_t> bytes = m.bytes;
  if (bytes.empty()) return not_a_module("the file is empty");
  const std::string other = OtherFormat(bytes);
  if (!other.empty()) return not_a_module("it is " + other + ", not a four-channel MOD");
  if (bytes.size() > kLargestModuleBytes) {
    return not_a_module("at " + std::to_string(bytes.size()) +
                        " bytes it is larger than any four-channel module can be (" +
                        std::to_string(kLargestModuleBytes) + ")");
  }
  if (m.signature != Signature::kUnread && m.signature != Signature::kFourChannel) {
    const int channels = TaggedChannels(bytes.data() + kSignatureOffset);
    if (channels != 0) {
      const std::string count = std::to_string(channels);
      // "an 8-", "an 11-", "an 18-", "an 80-": the numbers said with a vowel first.
      const bool vowel = count[0] == '8' || count == "11" || count == "18";
      return refused("its signature \"" + m.signature_text + "\" marks " + (vowel ? "an " : "a ") +
                     count +
                     "-channel module; the player plays four-channel modules (\"M.K.\", "
                     "\"FLT4\" or 15 samples)");
    }
  }
  if (!m.header_complete) {
    return not_a_module("at " + std::to_string(bytes.size()) +
                        " bytes it is shorter than a module's header (" +
                        std::to_string(m.header_bytes) + " bytes for " +
                        std::to_string(m.sample_count) + " samples)");
  }

  bool sample_too_long = false;
  bool implausible = false;
  for (const SampleHeader& sample : m.samples) {
    if (sample.length_words >= 32768) sample_too_long = true;
    if (sample.volume > 64 || sample.finetune > 15) implausible = true;
  }
  // Without a signature any file long enough reads as 15 samples; take it
  // for a module only when its header holds values a module can have.
  if (m.signature != Signature::kFourChannel &&
      (implausible || m.song_length == 0 || m.song_length > kOrderCount ||
       m.highest_pattern >= kOrderCount)) {
    return not_a_module(
        "it has no four-channel signature at byte 1080 (\"M.K.\" or \"FLT4\"), and its header "
        "does not read as a 15-sample module either");
  }
  if (m.song_length == 0) return refused("its song length is 0: it has nothing to play");
  if (m.highest_pattern >= kPlayerPatternLimit) {
    return refused("its order list names pattern " + std::to_string(m.highest_pattern) +
                   "; the player holds patterns 0 to " + std::to_string(kPlayerPatternLimit - 1));
  }
  if (sample_too_long) {
    return refused("a sample is 32768 words (64 KiB) or longer; the player's samples are shorter");
  }
  if (bytes.size() < m.needed_bytes()) {
    return not_a_module("it is cut short: its header calls for " +
                        std::to_string(m.needed_bytes()) + " bytes, the file has " +
                        std::to_string(bytes.size()));
  }
  return {Playability::kPlayable, ""};
}

std::string NoteName(uint8_t note) {
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                         "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note == 0 || note > 36) return "---";
  const int n = note - 1;
  return std::string(kNames[n % 12]) + static_cast<char>('1' + n / 12);
}

}  // namespace modfile
