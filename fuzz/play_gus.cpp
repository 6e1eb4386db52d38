// Fuzz target: load and play on the GUS, the simulated GF1 rendering the
// card's voices. The module (lengthened with zero bytes when its headers ask
// for more) is loaded, played for 300 ticks of the timer interrupt, and
// stopped; the state every tick leaves and the timer rate are checked.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/harness/facts.h"
#include "fuzz/harness/play.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> module;
  fuzz::CompleteModule({data, size}, module, 192 * 1024);
  const std::string fault = fuzz::CheckPlay(module, fuzz::Path::kGus, 300);
  if (!fault.empty()) {
    std::fprintf(stderr, "play fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
