// The GUS path against real time: the shipped module played through the GUS
// timer handler into the simulated GF1 (14 active voices, 4 of them playing),
// and the GF1's rendering on its own. The counter x_real_time is virtual
// seconds played per host second (goal: at least 500).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "output/gus.h"
#include "output/playback.h"
#include "pc/device.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"
#include "tests/support/fixed_rtc.h"

namespace {

constexpr uint64_t kSecond = uint64_t(pc::kPitHz) * pc::kSubticksPerTick;

// Takes the card's frames and keeps a sum, so that nothing is optimised away.
class SummingSink : public pc::AudioSink {
 public:
  void OnStereo16(const int16_t* frames, size_t count, uint32_t, pc::Subticks) override {
    for (size_t i = 0; i < 2 * count; ++i) sum += frames[i];
    frame_count += count;
  }
  int64_t sum = 0;
  uint64_t frame_count = 0;
};

void GusPathPlaysTheModule(benchmark::State& state) {
  const auto seconds = static_cast<uint64_t>(state.range(0));
  uint64_t frames = 0;
  for (auto _ : state) {
    pc::MachineConfig config;
    config.dos_directory = POEM_SOURCE_ASSETS;
    config.rtc_start = test::FixedRtcStart();
    std::ostringstream console;
    config.console_out = &console;
    pc::Machine machine(config);
    SummingSink sink;
    machine.SetAudioSink(&sink);
    double host_seconds = 0;
    machine.Run([&] {
      SelectDevice(2, 0x240);
      PlayerState.MasterVolume = 35;
      if (LoadModule("POEMTUNE.MOD") == 0) {
        state.SkipWithError("poemtune.mod did not load");
        return;
      }
      StartPlayback(16100);
      const auto t0 = std::chrono::steady_clock::now();
      machine.WaitUntil(machine.now_subticks() + seconds * kSecond);
      const auto t1 = std::chrono::steady_clock::now();
      host_seconds = std::chrono::duration<double>(t1 - t0).count();
      StopPlayback();
    });
    state.SetIterationTime(host_seconds);
    frames += sink.frame_count;
    benchmark::DoNotOptimize(sink.sum);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(GusPathPlaysTheModule)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond);

struct ManualClock : pc::Clock {
  void Set(pc::Subticks t) { now_ = t; }
};

// The GF1 alone: 14 active voices, `playing` of them on looped tones, caught
// up 70 times a second as the machine does at its scan-outs.
void Gf1Renders(benchmark::State& state) {
  const int playing = static_cast<int>(state.range(0));
  constexpr uint16_t kBase = 0x240;
  ManualClock clock;
  SummingSink sink;
  pc::AudioLine line;
  line.Connect(&sink);
  pc::Gf1 card({clock, line}, pc::Gf1Config{true, kBase, 1024});
  auto reg8 = [&](uint8_t reg, uint8_t value) {
    card.Out(kBase + 0x103, reg);
    card.Out(kBase + 0x105, value);
  };
  auto reg16 = [&](uint8_t reg, uint16_t value) {
    card.Out(kBase + 0x103, reg);
    card.OutWord(kBase + 0x104, value);
  };
  for (uint32_t a = 0; a < 4096; ++a) {
    reg16(0x43, static_cast<uint16_t>(a));
    reg8(0x44, 0);
    card.Out(kBase + 0x107, static_cast<uint8_t>((a * 7) & 0xFF));
  }
  reg8(0x0E, 13);
  reg8(0x4C, 0x03);
  for (int v = 0; v < playing; ++v) {
    card.Out(kBase + 0x102, static_cast<uint8_t>(v));
    reg16(0x01, static_cast<uint16_t>(190 + 60 * v));
    reg16(0x02, 1024 >> 7);
    reg16(0x03, 0);
    reg16(0x04, 4000 >> 7);
    reg16(0x05, static_cast<uint16_t>((4000 << 9) & 0xFFFF));
    reg16(0x0A, 0);
    reg16(0x0B, 0);
    reg16(0x09, 0xE000);
    reg8(0x0C, static_cast<uint8_t>(v % 2 ? 12 : 4));
    reg8(0x00, 0x08);
  }
  constexpr int kSeconds = 10;
  pc::Subticks t = 0;
  for (auto _ : state) {
    for (int step = 1; step <= 70 * kSeconds; ++step) {
      t += kSecond / 70;
      clock.Set(t);
      card.CatchUp();
    }
  }
  benchmark::DoNotOptimize(sink.sum);
  state.counters["x_real_time"] = benchmark::Counter(
      double(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Gf1Renders)->Arg(4)->Arg(14)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
