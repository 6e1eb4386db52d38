// libpoemplay: four renders on four threads in one process against one
// render alone, side by side.
//
//   FourThreads/DEVICE  in turns within one benchmark, each turn (a) one
//     handle renders the shipped module (PASSES passes, the device's own
//     stream, through poemplay_render in blocks of 64 Ki frames) on this
//     thread, then (b) four handles render the same at once, each on a
//     thread of its own. DEVICE 0 Sound Blaster, 1 GUS.
//
// Run it pinned to four CPUs of its own (taskset -c 4-7
// build-rel/bench_poemplay_threads): each render's machine runs on a thread
// of the handle's, the caller's thread only copies the frames out.
//
// Counters: throughput_ratio (four renders' throughput over one's: 4 x the
// lone render's time over the four's, the median of the turns, with
// ratio_min and ratio_max; 4.0 is perfect), x_realtime of the lone render.
#include <benchmark/benchmark.h>
#include <poemplay.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kPasses = 5;

std::string ModulePath() {
  return std::string(POEM_SOURCE_ASSETS) + "/poemtune.mod";
}

// Renders the module once; its length in seconds of sound, or -1.
double RenderOnce(int device) {
  poemplay_config config;
  poemplay_config_init(&config);
  config.device = device;
  config.loops = kPasses;
  poemplay_handle* h = nullptr;
  if (poemplay_open_file(ModulePath().c_str(), &config, &h) != POEMPLAY_OK) {
    poemplay_close(&h);
    return -1;
  }
  poemplay_format format;
  poemplay_get_format(h, &format);
  std::vector<uint8_t> block(65536 * format.frame_bytes);
  uint64_t frames = 0;
  size_t got = 0;
  while (poemplay_render(h, block.data(), 65536, &got) == POEMPLAY_OK && got > 0) frames += got;
  benchmark::DoNotOptimize(block.data());
  poemplay_close(&h);
  return double(frames) / format.exact_rate_hz;
}

using Clock = std::chrono::steady_clock;

void FourThreads(benchmark::State& state) {
  if (!std::filesystem::exists(ModulePath())) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  const int device = static_cast<int>(state.range(0));
  std::vector<double> ratios;
  double one_s = 0;
  double sound_s = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const double seconds = RenderOnce(device);
    const double alone_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (seconds < 0) {
      state.SkipWithError("the module did not open");
      return;
    }
    const Clock::time_point t1 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([device] { RenderOnce(device); });
    for (std::thread& t : threads) t.join();
    const double four_s = std::chrono::duration<double>(Clock::now() - t1).count();
    ratios.push_back(4 * alone_s / four_s);
    one_s += alone_s;
    sound_s += seconds;
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["throughput_ratio"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["x_realtime"] = sound_s / one_s;
}
BENCHMARK(FourThreads)
    ->ArgNames({"gus"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
