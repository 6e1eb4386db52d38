/*
 * Turns timed 8-bit levels into float samples at the device rate. OnLevel first extends the old
 * level up to the new byte's time through HoldUntil, which closes internal samples one by one,
 * filters them and queues them in pending_. AdvanceTo extends the hold too, then pushes the queue
 * through the resampler and gathers the result in out_, where it stays until ClearOut. Until the
 * first byte comes, nothing is produced.
 */
#include "host/media/dac_voice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace host {

namespace {}  // namespace

// ---- AnalogFilter ----

AnalogFilter AnalogFilter::LowPass1(double corner_hz, double rate_hz) {
  AnalogFilter f;
  // The corner must lie below rate_hz / 2, where the tangent runs off to infinity. With b0 = b1
  // the gain at 0 Hz is 2k / (1 + k) over 2k / (1 + k), which is 1.
  const double k = std::tan(std::numbers::pi * corner_hz / rate_hz);
  f.b0_ = k / (1 + k);
  f.b1_ = f.b0_;
  f.a1_ = (k - 1) / (k + 1);
  return f;
}

AnalogFilter AnalogFilter::LowPass2(double corner_hz, double rate_hz) {
  AnalogFilter f;
  const double k = std::tan(std::numbers::pi * corner_hz / rate_hz);
  const double q = std::numbers::sqrt2;  // 1 / Q of a Butterworth section
  const double norm = 1 / (1 + q * k + k * k);
  f.b0_ = k * k * norm;
  f.b1_ = 2 * f.b0_;
  f.b2_ = f.b0_;
  f.a1_ = 2 * (k * k - 1) * norm;
  f.a2_ = (1 - q * k + k * k) * norm;
  return f;
}

AnalogFilter AnalogFilter::HighPass1(double corner_hz, double rate_hz) {
  AnalogFilter f;
  const double k = std::tan(std::numbers::pi * corner_hz / rate_hz);
  f.b0_ = 1 / (1 + k);
  // Opposite coefficients cancel for a constant input, so a DAC resting on any level decays to
  // silence.
  f.b1_ = -f.b0_;
  f.a1_ = (k - 1) / (k + 1);
  return f;
}

double AnalogFilter::GainAt(double frequency_hz, double rate_hz) const {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency_hz / rate_hz);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((b0_ + b1_ * z1 + b2_ * z2) / (1.0 + a1_ * z1 + a2_ * z2));
}

// ---- DacVoice ----

DacVoice::DacVoice(double device_rate_hz)
    : internal_rate_(uint64_t(std::llround(device_rate_hz)) * kOversampling) {
  internal_rate_hz_ = double(internal_rate_);
  low_pass_ = AnalogFilter::LowPass2(kLowPassHz, internal_rate_hz_);
  coupling_ = AnalogFilter::HighPass1(kCouplingHz, internal_rate_hz_);
  resampler_.Configure(internal_rate_hz_, device_rate_hz, 1);
  pending_.reserve(8192);
  out_.reserve(2048);
}

pc::Subticks DacVoice::Boundary(uint64_t sample) const {
  // sample * S / R without overflow: whole seconds apart.
  const uint64_t seconds = sample / internal_rate_;
  const uint64_t rest = sample % internal_rate_;
  // Rounds down, but from the sample number and not from the previous boundary, so the rounding
  // never adds up over a long stream.
  return seconds * pc::kSubticksPerSecond + rest * pc::kSubticksPerSecond / internal_rate_;
}

void DacVoice::HoldUntil(pc::Subticks time) {
  if (time <= time_) return;
  pc::Subticks start = Boundary(sample_);
  for (;;) {
    const pc::Subticks end = Boundary(sample_ + 1);
    // A sample that ends exactly at `time` is still completed; one that ends later keeps its
    // partial area for the next call.
    if (end > time) break;
    area_ += level_ * double(end - time_);
    // The mean level over the sample: 0.5 held for a quarter of it and 0 for the rest gives 0.125.
    const double held = area_ / double(end - start);
    pending_.push_back(static_cast<float>(coupling_.Process(low_pass_.Process(held))));
    area_ = 0;
    time_ = end;
    start = end;
    ++sample_;
  }
  area_ += level_ * double(time - time_);
  time_ = time;
}

void DacVoice::OnLevel(pc::Subticks time, uint8_t level) {
  if (!started_) {
    // Until the first byte the DAC was silent: begin at the device sample
    // at or after it (an internal sample that starts a device sample).
    started_ = true;
    const uint64_t device_rate = internal_rate_ / kOversampling;
    // Rounds up to a whole device sample, in two parts so that the product stays small. Starting
    // on a multiple of kOversampling keeps out_index_ in step with the resampler's output.
    const uint64_t first =
        (time / pc::kSubticksPerSecond) * device_rate +
        ((time % pc::kSubticksPerSecond) * device_rate + pc::kSubticksPerSecond - 1) /
            pc::kSubticksPerSecond;
    sample_ = first * kOversampling;
    time_ = std::max(time, Boundary(sample_));
    out_index_ = first;
  }
  // The old level has to be accounted for up to `time` before level_ changes.
  HoldUntil(time);
  // 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
  level_ = (double(level) - 128.0) / 128.0;
}

size_t DacVoice::AdvanceTo(pc::Subticks time) {
  if (!started_) return 0;
  HoldUntil(time);
  if (!pending_.empty()) {
    resampler_.Push(pending_.data(), pending_.size());
    pending_.clear();
  }
  float chunk[1024];
  while (size_t n = resampler_.Pull(chunk, 1024)) out_.insert(out_.end(), chunk, chunk + n);
  return out_.size();
}

void DacVoice::ClearOut() {
  // The index has to move on before clear() sets the size to 0.
  out_index_ += out_.size();
  out_.clear();
}

}  // namespace host
