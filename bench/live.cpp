// The live front-end's own costs per second of show: the sound (the DAC
// model and the GF1 stream resampled to 48 kHz) and the picture (one
// 320 x 400 frame enlarged to the default 960 x 720 view, and to 1280 x 960).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/live/live_frames.h"
#include "host/media/live_audio.h"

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

}  // namespace

BENCHMARK_MAIN();
