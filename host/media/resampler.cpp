#include "host/media/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {

namespace {

// Modified Bessel function of the first kind, order 0 (for the Kaiser window).
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

constexpr double kFixedOne = 4294967296.0;  // 2^32

}  // namespace

void Resampler::Configure(double source_rate_hz, double target_rate_hz, int channels,
                          double start_position) {
  channels = std::clamp(channels, 1, kMaxChannels);
  bool same_kernel =
      channels_ > 0 && source_rate_hz == source_rate_hz_ && target_rate_hz == target_rate_hz_;
  source_rate_hz_ = source_rate_hz;
  target_rate_hz_ = target_rate_hz;
  channels_ = channels;
  if (!same_kernel) {
    double cutoff = kCutoff * std::min(source_rate_hz, target_rate_hz) / source_rate_hz;
    BuildTable(cutoff);
  }
  for (auto& h : history_) h.clear();
  for (int c = 0; c < channels_; ++c) history_[c].assign(size_t(half_), 0.0f);
  base_ = -half_;
  pushed_ = 0;
  frames_out_ = 0;
  position_ = static_cast<uint64_t>(std::llround(std::max(0.0, start_position) * kFixedOne));
  step_ = static_cast<uint64_t>(std::llround(source_rate_hz / target_rate_hz * kFixedOne));
  if (step_ == 0) step_ = 1;
}

void Resampler::BuildTable(double cutoff) {
  // Kernel h(x) = 2 fc sinc(2 fc x) w(x / half), |x| < half input frames.
  half_ = static_cast<int>(std::ceil(kZeroCrossings / (2.0 * cutoff)));
  taps_ = 2 * half_;
  table_.assign(size_t(kPhases + 1) * size_t(taps_), 0.0f);
  kernel_.assign(size_t(taps_), 0.0f);
  const double i0_beta = BesselI0(kKaiserBeta);
  std::vector<double> row(static_cast<size_t>(taps_));
  for (int p = 0; p <= kPhases; ++p) {
    const double fraction = double(p) / kPhases;
    double sum = 0;
    for (int j = 0; j < taps_; ++j) {
      // Tap j weighs input frame floor(t) - half + 1 + j for an output at t.
      const double x = fraction + half_ - 1 - j;
      double value = 0;
      const double r = x / half_;
      if (r > -1.0 && r < 1.0) {
        const double arg = 2.0 * cutoff * x;
        const double sinc =
            arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        value = 2.0 * cutoff * sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
      }
      row[size_t(j)] = value;
      sum += value;
    }
    // Every phase passes DC at exactly unit gain, so a constant input stays
    // constant whatever the output times.
    for (int j = 0; j < taps_; ++j) {
      table_[size_t(p) * size_t(taps_) + size_t(j)] = static_cast<float>(row[size_t(j)] / sum);
    }
  }
}

void Resampler::Push(const float* frames, size_t frame_count) {
  if (channels_ == 0) return;
  for (int c = 0; c < channels_; ++c) {
    std::vector<float>& h = history_[c];
    size_t at = h.size();
    h.resize(at + frame_count);
    for (size_t i = 0; i < frame_count; ++i) h[at + i] = frames[i * size_t(channels_) + size_t(c)];
  }
  pushed_ += frame_count;
}

void Resampler::PushSilence(size_t frame_count) {
  if (channels_ == 0) return;
  for (int c = 0; c < channels_; ++c) history_[c].resize(history_[c].size() + frame_count, 0.0f);
  pushed_ += frame_count;
}

size_t Resampler::Pull(float* out, size_t max_frames) {
  if (channels_ == 0) return 0;
  size_t made = 0;
  const int64_t available_end = static_cast<int64_t>(pushed_);  // frames [.., pushed_)
  while (made < max_frames) {
    const int64_t whole = static_cast<int64_t>(position_ >> 32);
    if (whole + half_ >= available_end) break;
    const uint32_t fraction = static_cast<uint32_t>(position_);
    // Phase row and the blend towards the next row.
    const uint64_t scaled = uint64_t{fraction} * kPhases;
    const size_t p = static_cast<size_t>(scaled >> 32);
    const float blend = static_cast<float>(double(static_cast<uint32_t>(scaled)) / kFixedOne);
    const float* row0 = &table_[p * size_t(taps_)];
    const float* kernel = row0;
    if (static_cast<uint32_t>(scaled) != 0) {  // between two rows (never for whole ratios)
      const float* row1 = row0 + taps_;
      for (int j = 0; j < taps_; ++j) kernel_[size_t(j)] = row0[j] + blend * (row1[j] - row0[j]);
      kernel = kernel_.data();
    }
    const size_t first = static_cast<size_t>(whole - half_ + 1 - base_);
    for (int c = 0; c < channels_; ++c) {
      const float* x = &history_[c][first];
      // Four sums side by side (taps_ is even; the last pair alone).
      float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
      int j = 0;
      for (; j + 4 <= taps_; j += 4) {
        s0 += x[j] * kernel[j];
        s1 += x[j + 1] * kernel[j + 1];
        s2 += x[j + 2] * kernel[j + 2];
        s3 += x[j + 3] * kernel[j + 3];
      }
      for (; j < taps_; ++j) s0 += x[j] * kernel[j];
      out[made * size_t(channels_) + size_t(c)] = (s0 + s1) + (s2 + s3);
    }
    ++made;
    position_ += step_;
  }
  frames_out_ += made;
  Compact();
  return made;
}

void Resampler::Compact() {
  // Drop the input that no later output can reach.
  const int64_t whole = static_cast<int64_t>(position_ >> 32);
  const int64_t keep_from = whole - half_ + 1;
  const int64_t drop = keep_from - base_;
  if (drop < 4096) return;
  for (int c = 0; c < channels_; ++c) {
    std::vector<float>& h = history_[c];
    h.erase(h.begin(),
            h.begin() + static_cast<std::ptrdiff_t>(std::min<int64_t>(drop, int64_t(h.size()))));
  }
  base_ += drop;
}

}  // namespace host
