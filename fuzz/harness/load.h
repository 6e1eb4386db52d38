// Loads one file as poemtune.mod with the player's own loader on a simulated
// PC and checks what the loader left against what the file calls for (see
// facts.h): every field of the song and sample records, every pattern cell
// as converted, every sample block in main memory or card memory, the files
// closed, and the outcome (loaded, refused, or the run-time error of a file
// that breaks off). Each check gives a description of the first thing that
// went wrong, or an empty string when everything held.
//
// The sample and pattern blocks live inside the machine's 1 MiB address
// space, so a sanitizer cannot see a read that strays from one block into
// another. The checks therefore hold the player to what it can reach: after
// a load, every block holds exactly the file's bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <sstream>
#include <string>

#include "fuzz/harness/facts.h"
#include "fuzz/harness/faults.h"
#include "pc/machine.h"

namespace fuzz {

// The DOS name the show opens its module by.
inline constexpr const char* kModuleDosName = "POEMTUNE.MOD";

// A machine for one path: 640 KiB, only that path's card, a fixed clock, the
// console into `console`, and `module` as the DOS file poemtune.mod, held in
// memory.
pc::MachineConfig MachineFor(Path path, std::span<const uint8_t> module, std::ostream& console);

// Runs inside the machine's program: selects the path's card, loads the
// module and checks the result against `facts`, leaving the machine ready to
// play. Returns the loader's result (or 0 when the program has already
// ended). With `quick_gus`, the card is taken as found at its port without
// the reset that SelectDevice runs (three thousand timed delays, which cost
// more than most loads): its memory takes the uploads all the same.
uint16_t LoadAndCheck(pc::Machine& machine, const ModuleFacts& facts, Path path, Faults& faults,
                      bool quick_gus = false);

// The run's end: the program's exit code against the one the file calls for.
void CheckExit(int code, const ModuleFacts& facts, const std::string& console, Faults& faults);

// The first fault, named by its path; empty when there is none.
std::string Report(const Faults& faults, Path path);

// A machine kept for many loads, for the loader fuzz target: building a
// machine costs more than most loads do. Before each load its heap is put
// back to the power-on state, the heap's memory cleared and the module file
// replaced, so every load starts from the machine the loader would find after
// power-on: the loader reaches nothing else of it but the file, the Sound
// Blaster's reset and the card memory it writes before it reads.
class LoadMachine {
 public:
  explicit LoadMachine(Path path);
  Path path() const { return path_; }
  const std::ostringstream& console() const { return console_; }
  pc::Machine& Prepare(std::span<const uint8_t> module);

 private:
  Path path_;
  std::ostringstream console_;
  pc::Machine machine_;
};

// Loads `data` as poemtune.mod on one path and checks everything the loader
// left, on `reused` or else on a fresh machine. Empty when every check held.
std::string CheckLoad(std::span<const uint8_t> data, Path path, LoadMachine* reused = nullptr);

}  // namespace fuzz
