// The live sound stream: the DAC heard through its hold and output filter,
// the GF1's frames placed by their time (to the last, when the card stops),
// and the ring's accounting.
#include "host/media/live_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/show.h"
#include "host/common/options.h"
#include "host/live/audio_device.h"
#include "pc/machine.h"
#include "support/fixed_rtc.h"

namespace {

constexpr double kRate = 48000;
constexpr pc::Subticks kTimerPeriod = 74 * pc::kSubticksPerTick;  // the show's 16124 Hz
const pc::Subticks kFrame =
    pc::Subticks(host::LiveAudio::kSyncPeriodSeconds * pc::kSubticksPerSecond);

pc::Subticks At(double seconds) {
  return pc::Subticks(std::llround(seconds * pc::kSubticksPerSecond));
}

// Drives a LiveAudio as the machine would (a sync per display frame) and
// takes everything out of its ring, as a device would.
struct Stream {
  host::LiveAudio audio{kRate, 2.0, 0};
  std::vector<float> left, right;
  pc::Subticks synced = 0;

  void SyncTo(pc::Subticks time) {
    for (; synced + kFrame <= time; synced += kFrame) {
      audio.SyncTo(synced + kFrame);
      Drain();
    }
  }
  void Finish(pc::Subticks time) {
    audio.Finish(time);
    Drain();
  }
  void Drain() {
    std::vector<float> out(2 * 512);
    while (size_t fill = audio.ring_fill_frames()) {
      size_t take = std::min<size_t>(fill, 512);  // never more: no underruns here
      audio.Consume(out.data(), take);
      for (size_t i = 0; i < take; ++i) {
        left.push_back(out[2 * i]);
        right.push_back(out[2 * i + 1]);
      }
    }
  }
};

struct Fit {
  double amplitude, residual_rms;
};
Fit FitSine(const std::vector<float>& s, size_t from, size_t to, double f) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * f * double(i) / kRate;
    ss += std::sin(w) * std::sin(w);
    cc += std::cos(w) * std::cos(w);
    sc += std::sin(w) * std::cos(w);
    ys += s[i] * std::sin(w);
    yc += s[i] * std::cos(w);
  }
  double det = ss * cc - sc * sc;
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double e2 = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * f * double(i) / kRate;
    double e = s[i] - a * std::sin(w) - b * std::cos(w);
    e2 += e * e;
  }
  return {std::hypot(a, b), std::sqrt(e2 / double(to - from))};
}

TEST(LiveAudio, DacSoundsThroughItsHoldAndOutputFilterNotAsAStaircase) {
  // A 1 kHz tone in 8-bit bytes at the show's timer rate.
  Stream s;
  const double tone = 1000, amplitude = 100;
  pc::Subticks t = At(0.1);
  for (int i = 0; t < At(1.1); ++i, t += kTimerPeriod) {
    double v = 128 + amplitude *
                         std::sin(2 * std::numbers::pi * tone * double(t) / pc::kSubticksPerSecond);
    s.audio.OnLevel8(t, uint8_t(std::lround(v)));
    s.SyncTo(t);
  }
  s.Finish(t);
  ASSERT_GT(s.left.size(), size_t(1.0 * kRate));
  Fit fit = FitSine(s.left, size_t(0.3 * kRate), size_t(1.0 * kRate), tone);
  // The hold's sinc and the 4 kHz low-pass take a little of 1 kHz.
  EXPECT_NEAR(fit.amplitude, amplitude / 128, 0.05 * amplitude / 128);
  // What is not the tone (the hold's images near 16 kHz, and 8-bit
  // rounding) is far below it.
  EXPECT_LT(20 * std::log10(fit.residual_rms / (fit.amplitude / std::sqrt(2))), -40);
  EXPECT_EQ(s.left, s.right);
}

TEST(LiveAudio, PlacesSoundByItsVirtualTime) {
  // A DAC step at 0.5 s and a GF1 click at 0.8 s land at those device
  // sample indices (within the filters' few samples of delay).
  Stream s;
  s.audio.OnLevel8(At(0.5), 0xC0);
  std::vector<int16_t> run(2 * 1024, 0);
  const uint32_t card_rate = 44100;
  const pc::Subticks run_start = At(0.78);
  const int click = int(std::lround(0.02 * card_rate));  // frame at 0.8 s
  run[2 * click] = run[2 * click + 1] = 30000;
  s.SyncTo(run_start);
  s.audio.OnStereo16(
      run.data(), 1024, card_rate,
      run_start + pc::Subticks(std::llround(1024 * pc::kSubticksPerSecond / card_rate)));
  s.SyncTo(At(1.0));
  s.Finish(At(1.0));
  // The step: where it crosses half its height.
  size_t half = 0;
  for (size_t i = 0; i < s.left.size(); ++i) {
    if (s.left[i] > 0.25f) {
      half = i;
      break;
    }
  }
  EXPECT_NEAR(double(half), 0.5 * kRate, 6);
  // The click: the largest sample near 0.8 s, against the DAC's settled level.
  size_t peak = size_t(0.7 * kRate);
  for (size_t i = peak; i < size_t(0.9 * kRate); ++i) {
    if (s.right[i] > s.right[peak]) peak = i;
  }
  EXPECT_NEAR(double(peak), 0.8 * kRate, 1.5);
}

TEST(LiveAudio, CardRunsJoinWithoutASeam) {
  // Runs of a constant level, one after another as the GF1 hands them on:
  // the output is that level throughout, with no step between runs.
  Stream s;
  const uint32_t card_rate = 44100;
  std::vector<int16_t> run(2 * 700, 8192);
  pc::Subticks t = At(0.05);
  uint64_t frames = 0;
  while (t < At(0.6)) {
    frames += 700;
    pc::Subticks end =
        At(0.05) + pc::Subticks(std::llround(double(frames) * pc::kSubticksPerSecond / card_rate));
    s.audio.OnStereo16(run.data(), 700, card_rate, end);
    t = end;
    s.SyncTo(t);
  }
  ASSERT_GT(s.left.size(), size_t(0.5 * kRate));
  for (size_t i = size_t(0.06 * kRate); i < size_t(0.5 * kRate); ++i) {
    ASSERT_NEAR(s.left[i], 0.25f, 1e-4f) << i;
  }
}

TEST(LiveAudio, ACardThatStopsIsHeardToItsLastFrame) {
  // Runs of a constant level up to 0.3 s, then the card stops (held in
  // reset) while the display's frames go on; later it starts again. The
  // first stream's last frames are heard, none is late.
  Stream s;
  const uint32_t card_rate = 44100;
  std::vector<int16_t> run(2 * 700, 8192);
  auto play = [&](double from_s, double to_s) {
    uint64_t frames = 0;
    pc::Subticks t = At(from_s);
    while (t < At(to_s)) {
      frames += 700;
      const pc::Subticks end =
          At(from_s) +
          pc::Subticks(std::llround(double(frames) * pc::kSubticksPerSecond / card_rate));
      s.audio.OnStereo16(run.data(), 700, card_rate, end);
      t = end;
      s.SyncTo(t);
    }
    return t;
  };
  const pc::Subticks stopped = play(0.05, 0.3);
  s.SyncTo(At(0.45));
  play(0.5, 0.6);
  s.SyncTo(At(0.7));
  s.Finish(At(0.7));
  EXPECT_EQ(s.audio.stats().late_frames, 0u);
  // The level holds up to the stop, the kernel's ringing aside, and is
  // still there in the last frames before it.
  const size_t stop_index = size_t(double(stopped) / pc::kSubticksPerSecond * kRate);
  ASSERT_GT(s.left.size(), stop_index);
  for (size_t i = size_t(0.06 * kRate); i + 40 < stop_index; ++i) {
    ASSERT_NEAR(s.left[i], 0.25f, 1e-3f) << i << " of " << stop_index;
  }
  for (size_t i = stop_index - 12; i < stop_index - 2; ++i) {
    EXPECT_GT(s.left[i], 0.2f) << i << " of " << stop_index;
  }
}

// The machine's sound of a whole GUS show as the window hears it (a sync
// per display frame, right after the cards caught up): every frame of it is
// placed in time, to the card's reset at the end.
class ShowStream : public pc::FrameSink, public pc::AudioSink {
 public:
  Stream stream;
  bool WantsFrame(pc::Subticks time) override {
    stream.audio.SyncTo(time);
    stream.Drain();
    return false;
  }
  void OnFrame(const pc::Frame&) override {}
  void OnLevel8(pc::Subticks time, uint8_t level) override { stream.audio.OnLevel8(time, level); }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    stream.audio.OnStereo16(frames, frame_count, rate_hz, end_time);
  }
};

TEST(LiveAudio, NoFrameOfTheGusShowIsLate) {
  std::istringstream in("1\n4\n");
  std::ostringstream out;
  pc::MachineConfig config = host::DefaultMachine();
  config.dos_directory = std::string(POEM_BINARY_DIR) + "/assets";
  config.rtc_start = test::FixedRtcStart();
  config.console_in = &in;
  config.console_out = &out;
  pc::Machine machine(config);
  ShowStream sink;
  machine.SetFrameSink(&sink);
  machine.SetAudioSink(&sink);
  ASSERT_EQ(machine.Run([] { ShowProgram(); }), 0);
  sink.stream.Finish(machine.now_subticks());
  EXPECT_EQ(sink.stream.audio.stats().late_frames, 0u);
  EXPECT_EQ(sink.stream.audio.stats().dropped_frames, 0u);
  EXPECT_GT(sink.stream.left.size(), size_t(30 * kRate));
}

TEST(LiveAudio, CountsUnderrunsOnlyWhileSoundIsDue) {
  host::LiveAudio audio(kRate, 0.06, 512);
  std::vector<float> out(2 * 512);
  // Before any sound and while the machine waits for input: silence is no
  // underrun.
  audio.Consume(out.data(), 512);
  pc::Subticks t = 0;
  for (int i = 0; i < 6; ++i) audio.SyncTo(t += kFrame);
  audio.SetWaitingForInput(true);
  for (int i = 0; i < 40; ++i) audio.Consume(out.data(), 512);
  EXPECT_EQ(audio.stats().underruns, 0u);
  // Sound due and the ring run dry: one underrun, however many callbacks.
  audio.SetWaitingForInput(false);
  for (int i = 0; i < 6; ++i) audio.SyncTo(t += kFrame);
  for (int i = 0; i < 40; ++i) audio.Consume(out.data(), 512);
  EXPECT_EQ(audio.stats().underruns, 1u);
  EXPECT_GT(audio.stats().underrun_frames, 10000u);
  // After the end, none.
  for (int i = 0; i < 6; ++i) audio.SyncTo(t += kFrame);
  audio.Finish(t);
  for (int i = 0; i < 40; ++i) audio.Consume(out.data(), 512);
  EXPECT_EQ(audio.stats().underruns, 1u);
}

TEST(LiveAudio, PaceHoldsTheLeadWithinTheLatencyAndWakesForAStop) {
  using namespace std::chrono_literals;
  host::LiveAudio audio(kRate, 0.06, 512);
  pc::Subticks t = 0;
  for (int i = 0; i < 10; ++i) audio.SyncTo(t += kFrame);  // 140 ms ahead
  std::thread stopper([&audio] {
    std::this_thread::sleep_for(30ms);
    audio.Interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  audio.Pace();  // nobody consumes: only the stop ends the wait
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_GE(took, 25ms);
  EXPECT_LT(took, 1000ms);
  // A device taking sound: after each pace, one more frame keeps the lead
  // within the latency.
  host::LiveAudio paced(kRate, 0.06, 512);
  std::atomic<bool> done{false};
  std::thread device([&] {
    std::vector<float> out(2 * 512);
    while (!done) {
      paced.Consume(out.data(), 512);
      std::this_thread::sleep_for(std::chrono::microseconds(int(512 / kRate * 1e6)));
    }
  });
  t = 0;
  for (int i = 0; i < 30; ++i) {
    paced.Pace();
    paced.SyncTo(t += kFrame);
  }
  done = true;
  device.join();
  EXPECT_LE(paced.stats().max_lead_s, 0.0605);
}

TEST(DeviceVolume, StepsMutesAndRampsWithoutAClick) {
  struct Case {
    const char* what;
    const char* keys;  // + louder, - softer, m mute
    int percent;
    bool muted;
  };
  const Case cases[] = {
      {"at first", "", 100, false},
      {"no louder than 100 %", "++", 100, false},
      {"three steps down", "---", 70, false},
      {"no softer than 0 %", "------------", 0, false},
      {"mute, and again: sound", "mm", 100, false},
      {"a change of level ends a mute", "-m+", 100, false},
      {"muted at a level", "--m", 80, true},
  };
  for (const Case& c : cases) {
    host::DeviceVolume volume;
    for (const char* k = c.keys; *k; ++k) {
      if (*k == '+') volume.Louder();
      if (*k == '-') volume.Softer();
      if (*k == 'm') volume.ToggleMute();
    }
    EXPECT_EQ(volume.percent(), c.percent) << c.what;
    EXPECT_EQ(volume.muted(), c.muted) << c.what;
  }
  // A buffer of a constant level: the first after a change ramps to the new
  // gain in even steps, the next is at it.
  host::DeviceVolume volume;
  std::vector<float> buffer(2 * 512, 0.5f);
  volume.Apply(buffer.data(), 512);
  EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.5f)) << "at 100 % untouched";
  for (int i = 0; i < 5; ++i) volume.Softer();
  buffer.assign(2 * 512, 0.5f);
  volume.Apply(buffer.data(), 512);
  const float gain = host::DeviceVolume::GainFor(50);
  EXPECT_FLOAT_EQ(gain, 0.25f);
  for (size_t i = 1; i < 512; ++i) {
    EXPECT_LT(buffer[2 * i], buffer[2 * (i - 1)]);
    EXPECT_NEAR(buffer[2 * (i - 1)] - buffer[2 * i], 0.5f * (1 - gain) / 512, 1e-6f);
  }
  EXPECT_FLOAT_EQ(buffer.back(), 0.5f * gain);
  buffer.assign(2 * 512, 0.5f);
  volume.Apply(buffer.data(), 512);
  EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.5f * gain));
  volume.ToggleMute();
  volume.Apply(buffer.data(), 512);
  volume.Apply(buffer.data(), 512);
  EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.0f)) << "muted";
}

TEST(LiveAudio, AnalogFiltersHaveTheirCorners) {
  const double rate = 192000;
  auto low2 = host::AnalogFilter::LowPass2(4000, rate);
  EXPECT_NEAR(low2.GainAt(10, rate), 1.0, 1e-6);
  EXPECT_NEAR(low2.GainAt(4000, rate), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(20 * std::log10(low2.GainAt(16000, rate)), -24.0, 1.0);  // 12 dB per octave
  auto high1 = host::AnalogFilter::HighPass1(8, rate);
  EXPECT_NEAR(high1.GainAt(8, rate), std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(high1.GainAt(1000, rate), 1.0, 1e-3);
}

}  // namespace
