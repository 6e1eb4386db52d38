// Fuzz target: load and play on the Sound Blaster. The module (lengthened
// with zero bytes when its headers ask for more) is loaded, played for 300
// sequencer ticks at an output rate of 2000 Hz, and stopped; the state every
// tick leaves is checked against what the loader filled.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/harness/facts.h"
#include "fuzz/harness/play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> module;
  fuzz::CompleteModule({data, size}, module, 192 * 1024);
  const std::string fault = fuzz::CheckPlay(module, fuzz::Path::kSoftware, 300);
  if (!fault.empty()) {
    std::fprintf(stderr, "play fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
