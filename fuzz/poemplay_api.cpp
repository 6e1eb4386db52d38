// Fuzz target: the C library's calls on any bytes. The input is the module;
// a hash of it picks the configuration (device, resampling, channels,
// length, volume, strictness), so the seed modules stay whole and each
// mutation tries another. One input opens the module from memory, reads its
// facts and every sample, renders it in blocks of changing sizes (with a
// null and an empty buffer on the way), and closes the handle twice. Every
// call must return a status of the table; a crash, a sanitizer report or an
// unknown status is a fault.
#include <poemplay.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(int status, const char* call) {
  switch (status) {
    case POEMPLAY_OK:
    case POEMPLAY_ERR_USAGE:
    case POEMPLAY_ERR_NOT_A_MODULE:
    case POEMPLAY_ERR_NO_INPUT:
    case POEMPLAY_ERR_REFUSED:
    case POEMPLAY_ERR_INTERNAL:
      return;
    default:
      std::fprintf(stderr, "%s returned %d\n", call, status);
      std::abort();
  }
}

uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t pick = Hash(data, size);
  poemplay_config config;
  poemplay_config_init(&config);
  config.device = static_cast<int>(pick % 3);
  const uint32_t rates[] = {0, 0, 8000, 44100, 192000};
  config.rate_hz = rates[(pick >> 2) % 5];
  config.keep_channels = static_cast<int>((pick >> 5) & 1);
  config.strict = static_cast<int>((pick >> 6) & 1);
  config.volume = static_cast<uint32_t>((pick >> 7) % 65);
  // Short renders: the fuzzer's time goes to many modules.
  config.seconds = 0.05 + double((pick >> 14) % 40) / 20;

  poemplay_handle* h = nullptr;
  Check(poemplay_open_memory(data, size, &config, &h), "open");
  if (h == nullptr) return 0;
  poemplay_facts facts;
  Check(poemplay_get_facts(h, &facts), "facts");
  for (int i = 0; i < 32; ++i) {
    poemplay_sample sample;
    Check(poemplay_get_sample(h, i, &sample), "sample");
  }
  // The pass (a whole play of one pass, up to the longest render) now and
  // then: it is the slowest call.
  if ((pick >> 20) % 16 == 0) {
    double seconds = 0;
    Check(poemplay_pass_seconds(h, &seconds), "pass");
  }
  poemplay_format format;
  Check(poemplay_get_format(h, &format), "format");
  Check(poemplay_render(h, nullptr, 10, nullptr), "render into null");
  std::vector<uint8_t> buffer(4096 * 4);
  Check(poemplay_render(h, buffer.data(), 0, nullptr), "render of 0 frames");
  size_t block = 1 + (pick >> 24) % 4095;
  for (int turn = 0; turn < 1000; ++turn) {
    size_t got = 0;
    const int status = poemplay_render(h, buffer.data(), block, &got);
    Check(status, "render");
    if (status != POEMPLAY_OK || got < block) break;
    block = 1 + (block * 7 + 13) % 4095;
  }
  poemplay_report report;
  Check(poemplay_get_report(h, &report), "report");
  for (size_t i = 0; poemplay_note(h, i) != nullptr; ++i) {
  }
  const char* name = nullptr;
  uint64_t count = 0;
  for (size_t i = 0; poemplay_get_limit(h, i, &name, &count) == POEMPLAY_OK; ++i) {
  }
  Check(poemplay_close(&h), "close");
  if (poemplay_close(&h) != POEMPLAY_ERR_USAGE) std::abort();
  return 0;
}
