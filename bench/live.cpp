// The live front-end's own costs per second of show: the sound (the DAC
// model and the GF1 stream resampled to 48 kHz) and the picture (one
// 320 x 400 frame enlarged to the default 960 x 720 view, and to 1280 x 960);
// and the whole program's, a whole show in a window under a private X
// server (WholeShowInAWindow).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/live/live_frames.h"
#include "host/media/live_audio.h"
#include "live/x_session.h"

namespace {

const pc::Subticks kFrame =
    pc::Subticks(host::LiveAudio::kSyncPeriodSeconds * pc::kSubticksPerSecond);

// One second of Sound Blaster bytes at the show's timer rate, a sync per frame.
void SoundBlasterSecond(benchmark::State& state) {
  for (auto _ : state) {
    host::LiveAudio audio(48000, 2.0, 0);
    std::vector<float> out(2 * 4096);
    pc::Subticks t = 0, synced = 0;
    const pc::Subticks period = 74 * pc::kSubticksPerTick;
    for (int i = 0; i < 16124; ++i, t += period) {
      audio.OnLevel8(t, uint8_t(128 + 100 * std::sin(i * 0.39)));
      if (t >= synced + kFrame) {
        audio.SyncTo(synced += kFrame);
        while (size_t n = std::min<size_t>(audio.ring_fill_frames(), 4096))
          audio.Consume(out.data(), n);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(SoundBlasterSecond)->Unit(benchmark::kMillisecond);

// One second of GF1 frames at 44 100 Hz in runs of one display frame.
void CardSecond(benchmark::State& state) {
  std::vector<int16_t> run(2 * 630);
  for (size_t i = 0; i < run.size(); ++i) run[i] = int16_t(8000 * std::sin(double(i) * 0.05));
  for (auto _ : state) {
    host::LiveAudio audio(48000, 2.0, 0);
    std::vector<float> out(2 * 4096);
    uint64_t frames = 0;
    for (int i = 0; i < 70; ++i) {
      frames += 630;
      pc::Subticks end = pc::Subticks(double(frames) * pc::kSubticksPerSecond / 44100);
      audio.OnStereo16(run.data(), 630, 44100, end);
      audio.SyncTo(end);
      while (size_t n = std::min<size_t>(audio.ring_fill_frames(), 4096))
        audio.Consume(out.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(CardSecond)->Unit(benchmark::kMillisecond);

// One frame of varied pixels (a plasma-like worst case: every line differs).
void ScaleFrame(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  std::vector<uint8_t> rgb(320 * 400 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 960);
  host::SharpScaler scaler;
  scaler.Configure(width, height);
  std::vector<uint32_t> out(size_t(width) * size_t(height));
  for (auto _ : state) {
    scaler.Scale(rgb.data(), out.data(), size_t(width), 16, 8, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ScaleFrame)->Args({960, 720})->Args({1280, 960})->Unit(benchmark::kMicrosecond);

// The figure after `label` in the program's --stats lines (0 if missing).
double StatAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The Sound Blaster show in a window, from the answers to its end, its sound
// on SDL's dummy device (which takes it at the device's pace): the CPU the
// program takes for it (user and system time of the finished process, every
// thread), and its pacing figures from --stats, which should not move with
// the CPU. POEM_BENCH_POEMSHOW names another poemshow to measure (an older
// build, side by side). A window left at DOS's prompt after the show is
// closed with a key.
void WholeShowInAWindow(benchmark::State& state) {
  using namespace livetest;
  const char* chosen = std::getenv("POEM_BENCH_POEMSHOW");
  const std::string program =
      chosen && *chosen ? chosen : std::string(POEM_BINARY_DIR) + "/poemshow";
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!OnPath(tool)) {
      state.SkipWithError((std::string(tool) + " is not installed").c_str());
      return;
    }
  }
  char dir_template[] = "/tmp/poem-bench-live-XXXXXX";
  const char* dir_made = mkdtemp(dir_template);
  if (!dir_made) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = dir_made;
  Xvfb x;
  if (!x.Start(dir)) {
    state.SkipWithError("cannot start Xvfb");
    return;
  }
  const std::string xdotool = "DISPLAY=" + x.display() + " timeout 10 xdotool ";
  double cpu_s = 0, wall_s = 0, underruns = 0, late = 0, max_lead_ms = 0, presented = 0;
  for (auto _ : state) {
    Child show;
    const auto started = Clock::now();
    if (!show.Start({program, "--rtc", "2024-01-01 12:00:00", "--stats"},
                    {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"},
                    true, dir + "/out.txt", dir + "/err.txt", dir)) {
      state.SkipWithError("cannot start poemshow");
      break;
    }
    show.Type("2\n2\n");
    show.CloseInput();
    const std::string found =
        Capture(xdotool + "search --sync --onlyvisible --name '^poemshow' 2>/dev/null");
    const std::string window = std::to_string(std::strtoul(found.c_str(), nullptr, 10));
    std::optional<int> code;
    while (!(code = show.Wait(std::chrono::milliseconds(200))) &&
           Clock::now() - started < std::chrono::seconds(120)) {
      const std::string title = Capture(xdotool + "getwindowname " + window + " 2>/dev/null");
      if (title.find("ended") != std::string::npos) {
        Capture(xdotool + "key --window " + window + " space");
      }
    }
    wall_s = std::chrono::duration<double>(Clock::now() - started).count();
    if (!code || *code != 0) {
      state.SkipWithError("the show did not end well");
      break;
    }
    state.SetIterationTime(wall_s);
    const rusage& usage = show.usage();
    cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::string err = ReadFile(dir + "/err.txt");
    underruns = StatAfter(err, "underruns: ");
    late = StatAfter(err, "frames late ");
    max_lead_ms = StatAfter(err, "sound heard: max ");
    presented = StatAfter(err, "scanned out, ");
  }
  state.counters["cpu_s"] = cpu_s;
  state.counters["wall_s"] = wall_s;
  state.counters["underruns"] = underruns;
  state.counters["frames_late"] = late;
  state.counters["max_lead_ms"] = max_lead_ms;
  state.counters["presented"] = presented;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(WholeShowInAWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
