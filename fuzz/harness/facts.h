// What the player's loader must do with a file, worked out from the file
// alone: the fields come from the shared module-file reader, and from them
// this works out which bytes the loader reads, where it stops, and with which
// result; and how the loader's defined handling of loops and periods turns
// out for each sample and cell. The checks of a load compare the player's
// records with these expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/modfile/module_file.h"

namespace fuzz {

enum class Path { kSoftware, kGus };

const char* PathName(Path path);

// The machine's heap at 640 KiB: paragraphs 1900h..A000h.
inline constexpr uint32_t kHeapBytes = (640u * 64u - 0x1900u) * 16u;
inline constexpr uint32_t kGusBufferBytes = 65528;
inline constexpr uint32_t kGusMemoryBytes = 256u * 1024u;

enum class Outcome {
  kLoaded,     // LoadModule returns 1
  kRefused,    // LoadModule returns 0
  kTruncated,  // the program ends with run-time error 100
};

struct ModuleFacts {
  modfile::Module module;  // the file's fields; a view of the bytes given to ReadFacts
  Outcome outcome = Outcome::kTruncated;
  uint32_t needed_bytes = 0;  // bytes the loader reads before it stops
  int sample_count = 0;       // the headers the loader reads: 15, 31, or 0 before the signature
  uint8_t song_length = 0;    // as played (at most 128)
};

// What the loader must do with `data` on `path`.
ModuleFacts ReadFacts(std::span<const uint8_t> data, Path path);

// The note index the loader gives a period: 1 + the first row-0 entry the
// period reaches, 0 for period 0 and for periods above every entry's pitch.
uint8_t NoteOf(uint16_t period);

// Where a loaded sample's voice ends (software path) or its loop lies, as
// the loader's defined handling of loops gives it: a loop of fewer than 3
// bytes is none; one that starts at or past the stored bytes is dropped; one
// that ends past them is cut at the last stored byte.
struct LoopFacts {
  bool looped = false;
  uint32_t end = 0;  // offset one past the last byte played
};
LoopFacts LoopOf(const modfile::SampleHeader& sample);

// A file whose headers ask for more bytes than it holds is lengthened with
// zero bytes, so that a mutated length or order still gives a module that
// plays. Files that would need more than `limit` bytes are left as they are.
void CompleteModule(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t limit);

}  // namespace fuzz
