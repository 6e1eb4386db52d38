// The software-mixed Sound Blaster path against a bare four-voice mixing
// loop over the same sample data.
//
//   SoundBlasterPath  the whole path on the simulated machine: timer
//                     interrupts, SbOutputInterrupt with its DSP polls,
//                     command and data bytes, the sequencer's ticks and EOI.
//   MixerOnly         the same countdown, ticks and mix (MixOutputSample)
//                     called in a loop, without interrupts or ports.
//   TightLoop         the mix as it would be written by hand for this
//                     player: the same sequencer ticks (SoftwareTick), and
//                     between two ticks the four voices in locals, each byte
//                     scaled through a volume table, the volume clamped at
//                     64. The same bytes as the path: checked against three
//                     seconds of them before it is timed.
//   BareMix           four voices stepped and summed straight from host
//                     arrays: no ticks, no ports, no machine.
//   SideBySide        the path, the tight loop and the bare loop in turns
//                     within one benchmark, with the ratios of the path's
//                     cost per output sample to theirs: cost_in_tight_loops
//                     (the tight loop renders the very samples the path just
//                     did, from the player's state as it was, and must end
//                     in the state the path ended in) and cost_in_bare_loops.
//
// Each iteration renders one second of sound (16124 output samples, the rate
// the timer gives for 16100 Hz); "x_realtime" is seconds of sound rendered
// per second of host time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/mixer.h"
#include "output/playback.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/sequencer_soft.h"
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

// Whether the shipped module is there; the benchmark is skipped without it.
bool HaveModule(benchmark::State& state) {
  if (std::filesystem::exists(std::filesystem::path(POEM_SOURCE_ASSETS) / "poemtune.mod")) {
    return true;
  }
  state.SkipWithError("assets/poemtune.mod not found");
  return false;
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
  if (!HaveModule(state)) return;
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
  if (!HaveModule(state)) return;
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

// ---- The tight loop ----

// Every product of a multiplier (the low byte of a channel's volume) and a
// sample byte, looked up instead of multiplied: [multiplier][byte].
struct VolumeTable {
  int16_t products[256][256];
};

const VolumeTable& Volumes() {
  static const VolumeTable table = [] {
    VolumeTable t{};
    for (int m = 0; m < 256; ++m) {
      for (int b = 0; b < 256; ++b) {
        t.products[m][b] = static_cast<int16_t>(static_cast<int8_t>(m) * static_cast<int8_t>(b));
      }
    }
    return t;
  }();
  return table;
}

// One channel's voice between two ticks, in locals.
struct TightVoice {
  const uint8_t* bytes;     // the sample block's first byte
  const int16_t* products;  // the volume's row of the table
  uint16_t readable_end;    // bytes below it are read: 0 without data or volume
  uint16_t end;
  uint16_t position;
  uint16_t frac;
  uint16_t step_int;
  uint16_t step_frac;
  uint16_t loop_start;
  bool looped;
  bool ended;  // a sample without a loop came to its end
};

// Display memory starts here; sample blocks lie below it.
constexpr uint32_t kPlainMemoryEnd = 0xA0000;

TightVoice LoadVoice(int c, const uint8_t* memory) {
  TightVoice v{};
  const uint16_t segment = MixVoice.VoiceSegment[c];
  const int16_t volume = std::min<int16_t>(ChannelState.MixVolume[c], 64);
  const auto multiplier = static_cast<uint8_t>(volume & 0xFF);
  v.bytes = memory + (uint32_t{segment} << 4);
  v.products = Volumes().products[multiplier];
  v.end = MixVoice.VoiceEnd[c];
  const bool in_memory = (uint32_t{segment} << 4) + v.end <= kPlainMemoryEnd;
  v.readable_end = segment != 0 && multiplier != 0 && in_memory ? v.end : 0;
  v.position = MixVoice.VoicePosition[c];
  v.frac = MixVoice.VoiceFrac[c];
  v.step_int = MixVoice.StepInt[c];
  v.step_frac = MixVoice.StepFrac[c];
  const uint16_t sample = ChannelState.ChannelSample[c];
  v.looped = SampleInfo.SampleLooped[sample] != 0;
  v.loop_start = SampleInfo.SampleLoopStart[sample];
  return v;
}

void StoreVoice(int c, const TightVoice& v) {
  MixVoice.VoicePosition[c] = v.position;
  MixVoice.VoiceFrac[c] = v.frac;
  MixVoice.StepInt[c] = v.step_int;
  MixVoice.StepFrac[c] = v.step_frac;
  if (v.ended) {
    ChannelState.ChannelActive[c] = 0;
    ChannelState.MixVolume[c] = 0;
  }
}

[[gnu::always_inline]] inline uint16_t TightChannel(TightVoice& v) {
  const uint8_t byte = v.position < v.readable_end ? v.bytes[v.position] : 0;
  const auto product = static_cast<uint16_t>(v.products[byte]);
  const uint32_t fraction = uint32_t{v.frac} + v.step_frac;
  v.frac = static_cast<uint16_t>(fraction);
  v.position = static_cast<uint16_t>(v.position + v.step_int + (fraction >> 16));
  if (v.position >= v.end) [[unlikely]] {
    if (v.looped) {
      v.position = v.loop_start;
    } else {
      v.ended = true;
      v.position = 0;
      v.step_int = 0;
      v.step_frac = 0;
      v.readable_end = 0;
      v.products = Volumes().products[0];
    }
  }
  return product;
}

// `count` output samples of the player (on the thread of the machine whose
// records it uses; `memory` is that machine's) into `out`.
void TightSlice(const uint8_t* memory, uint8_t* out, size_t count) {
  TightVoice v0 = LoadVoice(0, memory);
  TightVoice v1 = LoadVoice(1, memory);
  TightVoice v2 = LoadVoice(2, memory);
  TightVoice v3 = LoadVoice(3, memory);
  uint16_t countdown = PlayerState.SampleCountdown;
  size_t done = 0;
  while (done < count) {
    countdown = static_cast<uint16_t>(countdown - 1);
    if (countdown == 0) {
      StoreVoice(0, v0);
      StoreVoice(1, v1);
      StoreVoice(2, v2);
      StoreVoice(3, v3);
      PlayerState.SampleCountdown = 0;
      SoftwareTick();
      countdown = PlayerState.SampleCountdown;
      v0 = LoadVoice(0, memory);
      v1 = LoadVoice(1, memory);
      v2 = LoadVoice(2, memory);
      v3 = LoadVoice(3, memory);
    }
    // This sample and the ones before the next tick.
    const size_t run = std::min(count - done, size_t{static_cast<uint16_t>(countdown - 1)} + 1);
    for (size_t i = done; i < done + run; ++i) {
      const auto sum = static_cast<uint16_t>(TightChannel(v0) + TightChannel(v1) +
                                             TightChannel(v2) + TightChannel(v3));
      out[i] = static_cast<uint8_t>((sum >> 8) ^ 0x80);
    }
    done += run;
    countdown = static_cast<uint16_t>(countdown - (run - 1));
  }
  StoreVoice(0, v0);
  StoreVoice(1, v1);
  StoreVoice(2, v2);
  StoreVoice(3, v3);
  PlayerState.SampleCountdown = countdown;
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

// The player's records, to run the same samples twice from one state.
struct PlayerRecords {
  PlayerStateRecord player;
  ChannelStateRecord channels;
  MixVoiceRecord voices;
  CurrentCellRecord cell;
  PlayerLimitHitsRecord limits;
};

PlayerRecords SaveRecords() {
  PlayerRecords r;
  std::memcpy(&r.player, &PlayerState, sizeof PlayerState);
  std::memcpy(&r.channels, &ChannelState, sizeof ChannelState);
  std::memcpy(&r.voices, &MixVoice, sizeof MixVoice);
  std::memcpy(&r.cell, &CurrentCell, sizeof CurrentCell);
  std::memcpy(&r.limits, &PlayerLimitHits, sizeof PlayerLimitHits);
  return r;
}

void RestoreRecords(const PlayerRecords& r) {
  std::memcpy(&PlayerState, &r.player, sizeof PlayerState);
  std::memcpy(&ChannelState, &r.channels, sizeof ChannelState);
  std::memcpy(&MixVoice, &r.voices, sizeof MixVoice);
  std::memcpy(&CurrentCell, &r.cell, sizeof CurrentCell);
  std::memcpy(&PlayerLimitHits, &r.limits, sizeof PlayerLimitHits);
}

// Whether the song stands where `r` has it (the counts of limits hit left
// out: the tight loop keeps none).
bool SameSongState(const PlayerRecords& r) {
  return std::memcmp(&r.player, &PlayerState, sizeof PlayerState) == 0 &&
         std::memcmp(&r.channels, &ChannelState, sizeof ChannelState) == 0 &&
         std::memcmp(&r.voices, &MixVoice, sizeof MixVoice) == 0 &&
         std::memcmp(&r.cell, &CurrentCell, sizeof CurrentCell) == 0;
}

// The bytes the Sound Blaster takes, kept on the line's tape.
class ByteTape : public pc::AudioSink {
 public:
  explicit ByteTape(size_t room) : levels_(room), times_(room) {
    tape_.levels = levels_.data();
    tape_.times = times_.data();
    tape_.room = room;
  }
  pc::LevelTape* level_tape() override { return &tape_; }
  void OnLevel8(pc::Subticks, uint8_t) override { ++overflow_; }
  const uint8_t* bytes() const { return levels_.data(); }
  size_t count() const { return tape_.count; }
  size_t overflow() const { return overflow_; }

 private:
  std::vector<uint8_t> levels_;
  std::vector<pc::Subticks> times_;
  pc::LevelTape tape_;
  size_t overflow_ = 0;
};

// Inside the run of `machine`, with the path playing: three seconds of the
// path with its bytes kept, then the tight loop over the same samples from
// the state the path started in. Empty when it gave the same bytes and
// ended in the same state, else what differs. The path goes on from where
// it was.
std::string CompareTightLoop(pc::Machine& machine) {
  constexpr size_t kSamples = 3 * kSamplesPerSecond;
  const PlayerRecords start = SaveRecords();
  ByteTape tape(kSamples + kSamplesPerSecond);
  machine.SetAudioSink(&tape);
  const uint64_t before = machine.interrupts_dispatched();
  DelayMs(3000);
  const uint64_t samples = machine.interrupts_dispatched() - before;
  machine.SetAudioSink(nullptr);
  const PlayerRecords path_end = SaveRecords();
  if (tape.overflow() != 0 || tape.count() != samples) {
    return "the path gave " + std::to_string(tape.count() + tape.overflow()) + " bytes for " +
           std::to_string(samples) + " samples";
  }
  RestoreRecords(start);
  std::vector<uint8_t> tight(samples);
  TightSlice(machine.memory(), tight.data(), tight.size());
  const bool same_state = SameSongState(path_end);
  RestoreRecords(path_end);
  const auto [at, ignored] = std::mismatch(tight.begin(), tight.end(), tape.bytes());
  if (at != tight.end()) {
    return "the tight loop's sample " + std::to_string(at - tight.begin()) + " of " +
           std::to_string(samples) + " differs from the path's";
  }
  if (!same_state) return "the tight loop ended in another state than the path";
  return {};
}

// Inside the run of `machine`: the music starts on the Sound Blaster, and
// the tight loop is compared with the path. False (the benchmark skipped,
// with what differs) when they disagree.
bool StartWithTheTightLoopChecked(pc::Machine& machine, benchmark::State& state) {
  StartOnSoundBlaster();
  const std::string differs = CompareTightLoop(machine);
  if (differs.empty()) return true;
  state.SkipWithError(differs.c_str());
  return false;
}

void TightLoop(benchmark::State& state) {
  if (!HaveModule(state)) return;
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    if (!StartWithTheTightLoopChecked(machine, state)) return;
    // The tight loop alone: no interrupt may come between its samples.
    const bool were_enabled = DisableInterrupts();
    std::vector<uint8_t> out(kSamplesPerSecond);
    for (auto _ : state) TightSlice(machine.memory(), out.data(), out.size());
    RestoreInterrupts(were_enabled);
    StopPlayback();
  });
  ReportRate(state);
}
BENCHMARK(TightLoop)->Unit(benchmark::kMillisecond);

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
  if (!HaveModule(state)) return;
  std::vector<BareVoice> voices = MakeBareVoices();
  std::vector<uint8_t> out(kSamplesPerSecond);
  for (auto _ : state) {
    BareSlice(voices, out, kSamplesPerSecond);
  }
  ReportRate(state);
}
BENCHMARK(BareMix)->Unit(benchmark::kMillisecond);

// The Sound Blaster path, the tight loop and the bare loop taking turns in
// slices of one second of sound, so that all meet the same load on the
// host. The tight loop renders the samples the path has just rendered, from
// the player's state as it was before them, and has to end where the path
// did. "cost_in_tight_loops" and "cost_in_bare_loops" are the path's time
// per output sample over each loop's.
void SideBySide(benchmark::State& state) {
  if (!HaveModule(state)) return;
  using Clock = std::chrono::steady_clock;
  using Nanoseconds = std::chrono::duration<double, std::nano>;
  std::vector<BareVoice> voices = MakeBareVoices();
  constexpr int kSliceSamples = kSamplesPerSecond;
  std::vector<uint8_t> out(kSliceSamples);
  std::vector<uint8_t> tight_out(2 * kSliceSamples);
  Nanoseconds path_time{0};
  Nanoseconds tight_time{0};
  Nanoseconds bare_time{0};
  uint64_t path_samples = 0;
  uint64_t bare_samples = 0;
  pc::Machine machine(BenchConfig());
  machine.Run([&] {
    if (!StartWithTheTightLoopChecked(machine, state)) return;
    for (auto _ : state) {
      const PlayerRecords before = SaveRecords();
      const uint64_t interrupts_before = machine.interrupts_dispatched();
      const Clock::time_point start = Clock::now();
      DelayMs(1000);
      const Clock::time_point path_end = Clock::now();
      const auto samples = static_cast<size_t>(machine.interrupts_dispatched() - interrupts_before);
      const PlayerRecords after = SaveRecords();
      RestoreRecords(before);
      if (samples > tight_out.size()) tight_out.resize(samples);
      const bool were_enabled = DisableInterrupts();
      const Clock::time_point tight_start = Clock::now();
      TightSlice(machine.memory(), tight_out.data(), samples);
      const Clock::time_point tight_end = Clock::now();
      RestoreInterrupts(were_enabled);
      const bool same = SameSongState(after);
      RestoreRecords(after);
      if (!same) {
        state.SkipWithError("the tight loop ended in another state than the path");
        break;
      }
      const Clock::time_point bare_start = Clock::now();
      BareSlice(voices, out, kSliceSamples);
      const Clock::time_point end = Clock::now();
      path_time += path_end - start;
      tight_time += tight_end - tight_start;
      bare_time += end - bare_start;
      path_samples += samples;
      bare_samples += kSliceSamples;
    }
    StopPlayback();
  });
  if (path_samples == 0) return;
  const double path_ns = path_time.count() / static_cast<double>(path_samples);
  const double tight_ns = tight_time.count() / static_cast<double>(path_samples);
  const double bare_ns = bare_time.count() / static_cast<double>(bare_samples);
  state.counters["path_ns_per_sample"] = path_ns;
  state.counters["tight_ns_per_sample"] = tight_ns;
  state.counters["bare_ns_per_sample"] = bare_ns;
  state.counters["cost_in_tight_loops"] = path_ns / tight_ns;
  state.counters["cost_in_bare_loops"] = path_ns / bare_ns;
  state.counters["x_realtime"] = 1e9 / (path_ns * kSamplesPerSecond);
}
BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
