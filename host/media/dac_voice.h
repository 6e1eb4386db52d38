// The 8-bit DAC stream (Sound Blaster direct output, port DAC) as the
// hardware sounds: each byte is held until the next one (zero-order hold);
// the held levels are taken at twice the target rate by their exact area in
// each sample, pass the card's analog output low-pass and its AC coupling,
// and are then band-limited down to the target rate. The live sound and the
// video's sound track both play the DAC through this.
#pragma once

#include <cstdint>
#include <vector>

#include "host/media/resampler.h"
#include "pc/device.h"

namespace host {

// A first- or second-order analog-style filter made discrete by the
// bilinear transform with the corner frequency pre-warped.
class AnalogFilter {
 public:
  static AnalogFilter LowPass1(double corner_hz, double rate_hz);
  static AnalogFilter LowPass2(double corner_hz, double rate_hz);  // Butterworth
  static AnalogFilter HighPass1(double corner_hz, double rate_hz);
  double Process(double x) {
    double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
  }
  // Gain at `frequency_hz` for a filter at `rate_hz` (for tests).
  double GainAt(double frequency_hz, double rate_hz) const;

 private:
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  double z1_ = 0, z2_ = 0;
};

// The 8-bit DAC as it sounds: zero-order hold, output low-pass, AC coupling.
class DacVoice {
 public:
  static constexpr int kOversampling = 2;
  // The Sound Blaster's output filter: a gentle second-order low-pass.
  static constexpr double kLowPassHz = 4000;
  static constexpr double kCouplingHz = 8;

  explicit DacVoice(double device_rate_hz);
  // A new level from virtual time `time` on (times never go back). The
  // stream starts at the device sample of the first byte.
  void OnLevel(pc::Subticks time, uint8_t level);
  // Holds the current level up to `time` and converts what is complete.
  // Returns the number of device-rate samples now in `out()`, which start
  // at device sample index `out_index()` (index n lies at n / rate seconds
  // of virtual time).
  size_t AdvanceTo(pc::Subticks time);
  const std::vector<float>& out() const { return out_; }
  uint64_t out_index() const { return out_index_; }
  // Drops what AdvanceTo left in out().
  void ClearOut();

 private:
  void HoldUntil(pc::Subticks time);
  pc::Subticks Boundary(uint64_t sample) const;

  double internal_rate_hz_;
  uint64_t internal_rate_;  // whole Hz
  AnalogFilter low_pass_;
  AnalogFilter coupling_;
  Resampler resampler_;
  bool started_ = false;        // the first byte came
  double level_ = 0;            // current level, -1 .. +1
  pc::Subticks time_ = 0;       // held up to here
  uint64_t sample_ = 0;         // internal sample being filled
  double area_ = 0;             // level x subticks within it so far
  std::vector<float> pending_;  // internal samples for the resampler
  std::vector<float> out_;
  uint64_t out_index_ = 0;
};

}  // namespace host
