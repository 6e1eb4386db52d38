#include "fuzz/harness/facts.h"

namespace fuzz {

namespace {

using modfile::kNotePeriods;

uint32_t Paragraphs(uint32_t bytes) {
  return ((bytes == 0 ? 1 : bytes) + 15) / 16 * 16;
}

}  // namespace

const char* PathName(Path path) {
  return path == Path::kGus ? "GUS path" : "software path";
}

ModuleFacts ReadFacts(std::span<const uint8_t> data, Path path) {
  ModuleFacts f;
  f.module = modfile::Read(data);
  const modfile::Module& m = f.module;
  auto need = [&](uint64_t bytes) {
    f.needed_bytes = static_cast<uint32_t>(bytes);
    return data.size() >= bytes;
  };
  // The signature is read first; a file that holds it holds the whole header.
  if (!need(modfile::kSignatureOffset + modfile::kSignatureBytes)) return f;
  if (m.signature == modfile::Signature::kRefused) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  f.sample_count = m.sample_count;
  for (const modfile::SampleHeader& s : m.samples) {
    if (s.length_words >= 32768) {
      f.outcome = Outcome::kRefused;
      return f;
    }
  }
  if (m.song_length == 0) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  f.song_length = m.song_length > 128 ? 128 : m.song_length;
  if (m.highest_pattern >= 100) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  uint32_t heap_used = 0;
  for (int p = 0; p <= m.highest_pattern; ++p) {
    heap_used += modfile::kPatternBytes;
    if (!need(m.pattern_offset(p) + modfile::kPatternBytes)) return f;
  }
  if (path == Path::kGus && kHeapBytes - heap_used < kGusBufferBytes) {
    f.outcome = Outcome::kRefused;
    return f;
  }
  for (int i = 0; i < m.sample_count; ++i) {
    const uint32_t stored_bytes = m.samples[static_cast<size_t>(i)].length_bytes();
    if (path == Path::kGus) {
      if (stored_bytes > kGusBufferBytes) {
        f.outcome = Outcome::kRefused;
        return f;
      }
    } else {
      if (stored_bytes > kHeapBytes - heap_used) {
        f.outcome = Outcome::kRefused;
        return f;
      }
      if (stored_bytes != 0) heap_used += Paragraphs(stored_bytes);
    }
    if (!need(m.sample_offset(i) + stored_bytes)) return f;
  }
  f.outcome = Outcome::kLoaded;
  return f;
}

uint8_t NoteOf(uint16_t period) {
  if (period == 0) return 0;
  for (int i = 0; i < 36; ++i) {
    if (period >= kNotePeriods[i]) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

LoopFacts LoopOf(const modfile::SampleHeader& sample) {
  const uint32_t stored_bytes = sample.length_bytes();
  const uint16_t loop_start = sample.loaded_loop_start();
  const uint16_t loop_length = sample.loaded_loop_length();
  LoopFacts l;
  l.end = stored_bytes;
  if (loop_length < 3 || loop_start >= stored_bytes) return l;
  l.looped = true;
  const uint32_t loop_end = uint32_t{loop_start} + loop_length;
  l.end = loop_end < stored_bytes ? loop_end : stored_bytes;
  return l;
}

void CompleteModule(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t limit) {
  out.assign(data.begin(), data.end());
  for (int round = 0; round < 4; ++round) {
    const ModuleFacts f = ReadFacts(out, Path::kSoftware);
    if (f.outcome != Outcome::kTruncated || f.needed_bytes > limit) return;
    out.resize(f.needed_bytes, 0);
  }
}

}  // namespace fuzz
