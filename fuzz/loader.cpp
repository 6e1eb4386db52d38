// Fuzz target: the module loader on both paths. Each input is loaded as
// poemtune.mod once for the Sound Blaster (sample blocks in main memory) and
// once for the GUS (samples uploaded to card memory), and every field the
// loader fills is compared with an independent reading of the file. The two
// machines are kept from one input to the next (see fuzz::LoadMachine).
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness/load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::LoadMachine software(fuzz::Path::kSoftware);
  static fuzz::LoadMachine gus(fuzz::Path::kGus);
  for (fuzz::LoadMachine* machine : {&software, &gus}) {
    const std::string fault = fuzz::CheckLoad({data, size}, machine->path(), machine);
    if (!fault.empty()) {
      std::fprintf(stderr, "loader fault: %s\n", fault.c_str());
      std::abort();
    }
  }
  return 0;
}
