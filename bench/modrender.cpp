// modrender end to end against the path it plays through, side by side.
//
//   SideBySide/DEVICE/RATE/SINK  in turns within one benchmark, each turn
//     (a) the path: a fresh machine plays the shipped module for as long as
//         the render lasts, through the player's handler and the card, as
//         bench_soft_path and bench_gus_path run it (the GUS's frames go to
//         a sink that adds them up);
//     (b) the render: modrender's run (modrender::Run) of twenty passes of
//         the module, writer included, into a new file in /tmp or into a
//         pipe that a thread drains.
//   DEVICE 0 Sound Blaster, 1 GUS; RATE 0 the card's own, else --rate;
//   SINK 0 file, 1 pipe.
//   Resample/CHANNELS/WIDE  the rate converter alone on a second of noise
//     at the cards' rates (mono 16124.08 Hz, the Sound Blaster's; stereo
//     44100 Hz, the GUS's) to 48000 Hz, with the sums in four lanes (WIDE 0)
//     or in eight where the processor has them (1); the same bits either way.
//
// Run it pinned (taskset -c 2,3 build-rel/bench_modrender): the pipe's
// reader on the last CPU given, the render and the path on the others (all
// of them for a file: its writer's thread may take one). A render with
// --rate shares its resampling with helper threads on the CPUs it has
// beside its own (one with taskset -c 2,3; seven with taskset -c 2-9).
//
// Counters: path_x_realtime and render_x_realtime (seconds of sound per
// second of host time), render_over_path (the render's host time over the
// path's for the same sound, the median of the turns, with ratio_min and
// ratio_max: 1.0 is the path's own speed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/modrender/options.h"
#include "apps/modrender/run.h"
#include "host/media/resampler.h"
#include "output/playback.h"
#include "pc/device.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPasses = 20;
constexpr uint16_t kVolume = 35;

std::string ModulePath() {
  return (fs::path(POEM_SOURCE_ASSETS) / "poemtune.mod").string();
}

class SummingSink : public pc::AudioSink {
 public:
  void OnStereo16(const int16_t* frames, size_t count, uint32_t, pc::Subticks) override {
    for (size_t i = 0; i < 2 * count; ++i) sum += frames[i];
  }
  int64_t sum = 0;
};

// The path alone for `seconds` of sound: host seconds taken.
double PathSeconds(bool gus, double seconds) {
  pc::MachineConfig config;
  config.dos_directory = POEM_SOURCE_ASSETS;
  std::tm start{};
  start.tm_year = 95;
  start.tm_mday = 1;
  config.rtc_start = start;
  std::ostringstream console;
  config.console_out = &console;
  pc::Machine machine(config);
  SummingSink sink;
  if (gus) machine.SetAudioSink(&sink);
  double host_s = 0;
  machine.Run([&] {
    SelectDevice(gus ? 2 : 1, gus ? 0x240 : 0x220);
    PlayerState.MasterVolume = kVolume;
    LoadModule("POEMTUNE.MOD");
    StartPlayback(16100);
    const Clock::time_point t0 = Clock::now();
    machine.WaitUntil(machine.now_subticks() +
                      static_cast<pc::Subticks>(seconds * pc::kSubticksPerSecond));
    host_s = std::chrono::duration<double>(Clock::now() - t0).count();
    StopPlayback();
  });
  benchmark::DoNotOptimize(sink.sum);
  return host_s;
}

// The CPUs the run was given, as it started.
const cpu_set_t& AllowedCpus() {
  static const cpu_set_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  return allowed;
}

// Reads a pipe to its end on a thread of its own.
class PipeDrain {
 public:
  PipeDrain() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    fcntl(write_fd_, F_SETPIPE_SZ, 1 << 20);
    reader_ = std::thread([this] {
      // The reader on a CPU of its own where the run was given more than
      // one (taskset -c 2,3: the render on 2, the reader on 3), as a
      // player or a pipe's next program would be.
      const cpu_set_t& allowed = AllowedCpus();
      if (CPU_COUNT(&allowed) > 1) {
        int last = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (CPU_ISSET(cpu, &allowed)) last = cpu;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      }
      static char buffer[1 << 16];
      for (ssize_t n; (n = read(read_fd_, buffer, sizeof buffer)) > 0;) bytes_ += uint64_t(n);
    });
  }
  ~PipeDrain() {
    CloseWrite();
    if (reader_.joinable()) reader_.join();
    if (read_fd_ >= 0) close(read_fd_);
  }
  int write_fd() const { return write_fd_; }
  // The bytes read, once the writing end is closed.
  uint64_t Finish() {
    CloseWrite();
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }

 private:
  void CloseWrite() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  uint64_t bytes_ = 0;
  std::thread reader_;
};

// The main thread (and the threads it starts: a file's writer, the
// resampler's helpers) on the CPUs the run was given, but the last where a
// pipe's reader has it.
void UseTheCpus(bool leave_the_last) {
  cpu_set_t set = AllowedCpus();
  if (leave_the_last && CPU_COUNT(&set) > 1) {
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (CPU_ISSET(cpu, &set)) {
        CPU_CLR(cpu, &set);
        break;
      }
    }
  }
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void SideBySide(benchmark::State& state) {
  if (!fs::exists(ModulePath())) {
    state.SkipWithError("assets/poemtune.mod not found");
    return;
  }
  const bool gus = state.range(0) == 1;
  const auto rate_hz = static_cast<uint32_t>(state.range(1));
  const bool to_pipe = state.range(2) == 1;
  const fs::path out = fs::temp_directory_path() / ("bench_modrender_" + std::to_string(getpid()) +
                                                    (gus ? "_gus" : "_sb") + ".wav");
  modrender::Options options;
  options.inputs = {ModulePath()};
  options.output = to_pipe ? "-" : out.string();
  options.device = gus ? modplay::Card::kGus : modplay::Card::kSoundBlaster;
  options.rate_hz = rate_hz;
  options.loops = kPasses;
  options.volume = kVolume;
  options.force = true;
  options.quiet = true;
  std::ostringstream text;
  double path_s = 0;
  UseTheCpus(to_pipe);
  double render_s = 0;
  double sound_s = 0;
  std::vector<double> turn_ratios;
  for (auto _ : state) {
    // Each turn writes a new file: replacing the last one would add the
    // kernel's freeing of it (tens of milliseconds for 130 MiB) to the
    // render's time.
    std::error_code gone;
    if (!to_pipe) fs::remove(out, gone);
    PipeDrain drain;
    modrender::Streams streams;
    streams.out = &text;
    streams.err = &text;
    streams.stdout_fd = drain.write_fd();
    const Clock::time_point t0 = Clock::now();
    const int code = modrender::Run(options, streams);
    const double took_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const uint64_t piped = drain.Finish();
    if (code != 0) {
      state.SkipWithError(("modrender failed: " + text.str()).c_str());
      break;
    }
    // The render's length, from its size.
    const uint64_t bytes = (to_pipe ? piped : fs::file_size(out)) - 44;
    const double frame_bytes = rate_hz != 0 ? (gus ? 4 : 2) : (gus ? 4 : 1);
    const double seconds = double(bytes) / frame_bytes /
                           (rate_hz != 0 ? rate_hz
                            : gus        ? 44100
                                         : 16124.081);
    const double turn_path_s = PathSeconds(gus, seconds);
    render_s += took_s;
    path_s += turn_path_s;
    sound_s += seconds;
    turn_ratios.push_back(took_s / turn_path_s);
  }
  std::error_code ignored;
  fs::remove(out, ignored);
  state.counters["path_x_realtime"] = sound_s / path_s;
  state.counters["render_x_realtime"] = sound_s / render_s;
  // Each turn's ratio, the render beside the path right after it: their
  // median holds where the machine's speed swings from turn to turn.
  std::sort(turn_ratios.begin(), turn_ratios.end());
  if (!turn_ratios.empty()) {
    state.counters["render_over_path"] = turn_ratios[turn_ratios.size() / 2];
    state.counters["ratio_min"] = turn_ratios.front();
    state.counters["ratio_max"] = turn_ratios.back();
  }
  state.counters["helpers"] = rate_hz != 0 ? modrender::ResampleHelpers(1) : 0;
}
BENCHMARK(SideBySide)
    ->ArgNames({"gus", "rate", "pipe"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({0, 48000, 0})
    ->Args({1, 48000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

void Resample(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool wide = state.range(1) == 1;
  if (wide && !host::Resampler::HasWideVectors()) {
    state.SkipWithError("no wide vectors on this processor");
    return;
  }
  host::Resampler::UseWideVectors(wide);
  const double from_hz = channels == 1 ? 1193182.0 / 74 : 44100.0;
  const size_t frames_in = static_cast<size_t>(from_hz);
  std::vector<float> in(frames_in * size_t(channels));
  uint32_t noise = 12345;
  for (float& v : in) {
    noise = noise * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(noise)) / 4294967296.0f;
  }
  std::vector<float> out(4096 * size_t(channels));
  host::Resampler resampler;
  resampler.Configure(from_hz, 48000.0, channels);
  uint64_t frames_out = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < frames_in; at += 256) {
      resampler.Push(in.data() + at * size_t(channels), std::min<size_t>(256, frames_in - at));
      while (size_t n = resampler.Pull(out.data(), 4096)) frames_out += n;
    }
  }
  benchmark::DoNotOptimize(out.data());
  host::Resampler::UseWideVectors(true);
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames_out) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(Resample)
    ->ArgNames({"channels", "wide"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
