// A module as the library takes it: the file's bytes judged the way the
// player reads them, with the same causes and words as modrender's exit
// codes, and a last sample that is cut short (a common fault of files in
// collections) made up with silence unless the caller is strict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/modfile/module_file.h"

namespace poemplay {

struct Prepared {
  // The bytes the player gets: the file's, with the missing end of its last
  // sample as zero bytes when that made it playable.
  std::vector<uint8_t> bytes;
  // 0 when the player plays it; else host::exit_code::kNotAModule or
  // kRefused, and why.
  int code = 0;
  std::string reason;
  // The bytes made up with silence (0: none).
  uint64_t missing_bytes = 0;

  bool playable() const { return code == 0; }
  // The module's fields, read from `bytes` (a view of them).
  modfile::Module Read() const { return modfile::Read(bytes); }
};

// Judges `file` (one larger than modfile::kLargestModuleBytes is no
// four-channel module).
Prepared Prepare(std::vector<uint8_t> file, bool strict);

// The note of a module whose last sample was made up: "its last sample is
// cut short by N bytes; the missing bytes play as silence".
std::string MissingBytesNote(uint64_t missing_bytes);

}  // namespace poemplay
