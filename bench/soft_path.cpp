// The software-mixed Sound Blaster path against a bare four-voice mixing
// loop over the same sample data.
//
//   SoundBlasterPath  the whole path on the simulated machine: timer
//                     interrupts, SbOutputInterrupt with its DSP polls,
//                     command and data bytes, the sequencer's ticks and EOI.
//   MixerOnly         the same countdown, ticks and mix (MixOutputSample)
//                     called in a loop, without interrupts or ports.
//   BareMix           four voices stepped and summed straight from host
//                     arrays: no ticks, no ports, no machine.
//   SideBySide        the first and the last in turns within one benchmark,
//                     with the ratio of their costs per output sample.
//
// Each iteration renders one second of sound (16124 output samples, the rate
// the timer gives for 16100 Hz); "x_realtime" is seconds of sound rendered
// per second of host time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "output/mixer.h"
#include "output/playback.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"
#include "tests/support/fixed_rtc.h"

namespace {

constexpr int kSamplesPerSecond = 1193182 / 74;

pc::MachineConfig BenchConfig() {
  pc::MachineConfig config;
  config.dos_directory = POEM_SOURCE_ASSETS;
  config.rtc_start = test::FixedRtcStart();
  return config;
}

bool HaveModule() {
  return std::filesystem::exists(std::filesystem::path(POEM_SOURCE_ASSETS) / "poemtune.mod");
}

void ReportRate(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSamplesPerSecond,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The show's start of the music on the Sound Blaster, inside a machine's
// run, up to the first interrupt at the output rate.
void StartOnSoundBlaster() {
  SelectDevice(1, 0x220);
  PlayerState.MasterVolume = 35;
  LoadModule("poemtune.mod");
  StartPlayback(16100);
  DelayMs(60);  // until the new timer count has taken effect
}

void SoundBlasterPath(benchmark::State& state) {
  if (!HaveModule()) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    StartOnSoundBlaster();
    // The port accesses of 0.1 s of sound, counted by a trace outside the
    // timed part (a trace slows the bus down).
    uint64_t ports = 0;
    machine.SetPortTrace([&](const pc::PortAccess&) { ++ports; });
    const uint64_t traced_from = machine.interrupts_dispatched();
    DelayMs(100);
    state.counters["ports_per_sample"] =
        static_cast<double>(ports) /
        static_cast<double>(machine.interrupts_dispatched() - traced_from);
    machine.SetPortTrace(nullptr);
    for (auto _ : state) {
      DelayMs(1000);
    }
    StopPlayback();
  });
  ReportRate(state);
}
BENCHMARK(SoundBlasterPath)->Unit(benchmark::kMillisecond);

void MixerOnly(benchmark::State& state) {
  if (!HaveModule()) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    DisableInterrupts();
    SelectDevice(0, 0x378);
    PlayerState.MasterVolume = 35;
    LoadModule("poemtune.mod");
    StartPlayback(16100);
    uint32_t sink = 0;
    for (auto _ : state) {
      for (int i = 0; i < kSamplesPerSecond; ++i) sink += MixOutputSample();
    }
    benchmark::DoNotOptimize(sink);
  });
  ReportRate(state);
}
BENCHMARK(MixerOnly)->Unit(benchmark::kMillisecond);

// One voice of the bare loop: the sample's bytes and loop, a 16.16 position.
struct BareVoice {
  std::vector<int8_t> bytes;
  uint32_t end = 0;
  uint32_t loop_start = 0;
  bool looped = false;
  uint32_t position = 0;  // 16.16
  uint32_t step = 0;      // 16.16
  int volume = 0;
};

// The module's four largest samples, each at a step of its own. Read from a
// machine of its own, which has to be running.
std::vector<BareVoice> MakeBareVoices() {
  std::vector<BareVoice> voices(4);
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    SelectDevice(0, 0x378);
    LoadModule("poemtune.mod");
    std::vector<int> order;
    for (int i = 0; i < Song.SampleCount; ++i) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [](int a, int b) { return SampleInfo.SampleLength[a] > SampleInfo.SampleLength[b]; });
    const uint32_t steps[4] = {0x0000D80C, 0x0001090A, 0x00008000, 0x00014D2F};
    for (int v = 0; v < 4; ++v) {
      const int s = order[static_cast<size_t>(v)];
      BareVoice& voice = voices[static_cast<size_t>(v)];
      const uint16_t length = SampleInfo.SampleLength[s];
      for (uint16_t i = 0; i < length; ++i) {
        voice.bytes.push_back(static_cast<int8_t>(
            SampleInfo.SampleSegment[s] != 0 ? PeekByte(SampleInfo.SampleSegment[s], i) : 0));
      }
      voice.end = length;
      voice.loop_start = SampleInfo.SampleLoopStart[s];
      voice.looped = SampleInfo.SampleLooped[s] != 0;
      voice.step = steps[v];
      voice.volume = 35;
    }
  });
  return voices;
}

// `count` output samples of the bare loop into `out`.
void BareSlice(std::vector<BareVoice>& voices, std::vector<uint8_t>& out, int count) {
  for (int i = 0; i < count; ++i) {
    int16_t sum = 0;
    for (BareVoice& v : voices) {
      sum = static_cast<int16_t>(sum + v.bytes[v.position >> 16] * v.volume);
      v.position += v.step;
      if ((v.position >> 16) >= v.end) {
        // A looped voice goes back to its loop; a plain one starts again, as
        // the next note would, so the work per sample stays the same.
        v.position = v.looped ? v.loop_start << 16 : 0;
      }
    }
    out[static_cast<size_t>(i)] = static_cast<uint8_t>((static_cast<uint16_t>(sum) >> 8) ^ 0x80);
  }
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
}

void BareMix(benchmark::State& state) {
  if (!HaveModule()) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  std::vector<BareVoice> voices = MakeBareVoices();
  std::vector<uint8_t> out(kSamplesPerSecond);
  for (auto _ : state) {
    BareSlice(voices, out, kSamplesPerSecond);
  }
  ReportRate(state);
}
BENCHMARK(BareMix)->Unit(benchmark::kMillisecond);

// The Sound Blaster path and the bare loop taking turns in slices of one
// second of sound, so that both meet the same load on the host; "cost_in_bare_loops"
// is the path's time per output sample over the bare loop's.
void SideBySide(benchmark::State& state) {
  if (!HaveModule()) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<BareVoice> voices = MakeBareVoices();
  constexpr int kSliceSamples = kSamplesPerSecond;
  std::vector<uint8_t> out(kSliceSamples);
  std::chrono::duration<double, std::nano> path_time{0};
  std::chrono::duration<double, std::nano> bare_time{0};
  uint64_t path_samples = 0;
  uint64_t bare_samples = 0;
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    StartOnSoundBlaster();
    for (auto _ : state) {
      const uint64_t interrupts_before = machine.interrupts_dispatched();
      const Clock::time_point start = Clock::now();
      DelayMs(1000);
      const Clock::time_point middle = Clock::now();
      BareSlice(voices, out, kSliceSamples);
      const Clock::time_point end = Clock::now();
      path_time += middle - start;
      bare_time += end - middle;
      path_samples += machine.interrupts_dispatched() - interrupts_before;
      bare_samples += kSliceSamples;
    }
    StopPlayback();
  });
  const double path_ns = path_time.count() / static_cast<double>(path_samples);
  const double bare_ns = bare_time.count() / static_cast<double>(bare_samples);
  state.counters["path_ns_per_sample"] = path_ns;
  state.counters["bare_ns_per_sample"] = bare_ns;
  state.counters["cost_in_bare_loops"] = path_ns / bare_ns;
  state.counters["x_realtime"] = 1e9 / (path_ns * kSamplesPerSecond);
}
BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
