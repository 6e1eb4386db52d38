// The show's host-time costs on the simulated PC, headless and unpaced:
//  - the whole show for the answers "3" (no sound) and "2, 2" (Sound Blaster
//    at 220h, playing the shipped module when it is there);
//  - plasma frames against a bare loop that computes the same 16160 bytes
//    per frame from the same tables into a plain array.
//  - FramesSideBySide: the headless run of the whole show ("2, 2") with
//    every frame written (--frames into a new folder) and without, in turns;
//    "frames_over_show" is the median of the turns' ratios, with ratio_min
//    and ratio_max (and the median times, show_ms and frames_ms). The frames are encoded on the
//    CPUs the run has beside the machine's own: run it pinned (taskset -c 4-7 build/bench_show
//    --benchmark_filter=Frames) for a figure on four.
// A plasma frame's cost is (PlasmaFrames/51 - PlasmaFrames/1) / 50, which
// leaves out the set-up (CRT controller, palette, clear, tables).
#include "driver/show.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "host/record/headless.h"
#include "pc/machine.h"
#include "screen/plasma.h"
#include "screen/vga.h"

namespace {

std::string ModuleFolder() {
#ifdef POEM_SOURCE_ASSETS
  if (std::filesystem::exists(std::filesystem::path(POEM_SOURCE_ASSETS) / "poemtune.mod")) {
    return POEM_SOURCE_ASSETS;
  }
#endif
  return std::filesystem::temp_directory_path().string();
}

void RunWholeShow(benchmark::State& state, const char* answers) {
  const std::string folder = ModuleFolder();
  double virtual_s = 0.0;
  for (auto _ : state) {
    std::istringstream in(answers);
    std::ostringstream out;
    pc::MachineConfig config;
    config.console_in = &in;
    config.console_out = &out;
    config.dos_directory = folder;
    pc::Machine machine(config);
    const int code = machine.Run([] { ShowProgram(); });
    if (code != 0) state.SkipWithError("the show did not end with exit code 0");
    virtual_s = machine.now_seconds();
  }
  state.counters["virtual_s"] = virtual_s;
  state.SetLabel(std::filesystem::exists(std::filesystem::path(folder) / "poemtune.mod")
                     ? "with poemtune.mod"
                     : "without poemtune.mod");
}

void BM_WholeShowNoSound(benchmark::State& state) {
  RunWholeShow(state, "3\n");
}
void BM_WholeShowSoundBlaster(benchmark::State& state) {
  RunWholeShow(state, "2\n2\n");
}
BENCHMARK(BM_WholeShowNoSound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeShowSoundBlaster)->Unit(benchmark::kMillisecond);

// The headless front-end's run of the show with the Sound Blaster answers,
// writing every frame into `frames_dir` unless it is empty; its wall time.
double HeadlessShowSeconds(const std::string& frames_dir, benchmark::State& state) {
  host::Options options;
  options.fast = true;
  options.frames_dir = frames_dir;
  std::istringstream in("2\n2\n");
  std::ostringstream out;
  std::ostringstream messages;
  const auto start = std::chrono::steady_clock::now();
  const int code =
      host::RunHeadless(options, ModuleFolder(), [] { ShowProgram(); }, {&in, &out, &messages});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) state.SkipWithError(("the run failed: " + messages.str()).c_str());
  return seconds;
}

void FramesSideBySide(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path scratch =
      fs::temp_directory_path() / ("bench_show_frames_" + std::to_string(getpid()));
  std::error_code ignored;
  fs::create_directory(scratch, ignored);
  std::vector<double> ratios;
  std::vector<double> show_times;
  std::vector<double> frames_times;
  double frames = 0;
  for (auto _ : state) {
    const double show_s = HeadlessShowSeconds("", state);
    // A new folder each turn, all removed at the end: the kernel's freeing
    // of the last one's 34 MB would fall into the next turn.
    const fs::path folder = scratch / std::to_string(ratios.size());
    const double frames_s = HeadlessShowSeconds(folder.string(), state);
    frames = static_cast<double>(
        std::distance(fs::directory_iterator(folder, ignored), fs::directory_iterator()));
    ratios.push_back(frames_s / show_s);
    show_times.push_back(show_s);
    frames_times.push_back(frames_s);
  }
  fs::remove_all(scratch, ignored);
  if (!ratios.empty()) {
    const auto median = [](std::vector<double>& v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    state.counters["frames_over_show"] = median(ratios);
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["show_ms"] = 1000 * median(show_times);
    state.counters["frames_ms"] = 1000 * median(frames_times);
  }
  state.counters["frames"] = frames;
}
BENCHMARK(FramesSideBySide)->Unit(benchmark::kMillisecond)->Iterations(9);

constexpr double kDivisor = 40.74;
constexpr int kLinesPerFrame = 101;

// Plasma with a line limit that gives state.range(0) frames, on one machine.
void BM_PlasmaFrames(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::istringstream in;
  std::ostringstream out;
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.sb.present = false;
  config.gus.present = false;
  pc::Machine machine(config);
  machine.Run([&] {
    SetGraphicsMode();
    for (auto _ : state) Plasma(kDivisor, kDivisor, kLinesPerFrame * frames - 1);
  });
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_PlasmaFrames)->Arg(1)->Arg(51)->Unit(benchmark::kMicrosecond);

// The same frame arithmetic with the bytes going into a plain array.
void BM_BarePlasmaFrame(benchmark::State& state) {
  uint8_t cos_table[kPlasmaCosEntries];
  uint8_t sin_table[kPlasmaSinEntries];
  BuildPlasmaTables(kDivisor, kDivisor, cos_table, sin_table);
  static uint8_t window[65536];
  uint8_t f = 0;
  uint8_t g = 0;
  uint8_t h = 0;
  for (auto _ : state) {
    ++f;
    --g;
    ++h;
    uint8_t k = h;
    for (int l = 0; l < kLinesPerFrame; ++l) {
      uint16_t offset = static_cast<uint16_t>(320 * l + (l % 2) - 320 * (f % 2));
      ++k;
      uint8_t s = sin_table[static_cast<uint8_t>(g + l)];
      uint8_t t = sin_table[k];
      for (int m = 0; m < 160; ++m) {
        const uint8_t c = static_cast<uint8_t>(cos_table[t + l] + cos_table[s + t]);
        window[offset] = c;
        s = static_cast<uint8_t>(s + (c >= 128 ? 2 : 1));
        ++t;
        offset = static_cast<uint16_t>(offset + 2);
      }
    }
    benchmark::DoNotOptimize(window);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePlasmaFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
