#include "host/media/resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// 2^-32 as a float. A 32-bit fraction f becomes the blend f x 2^-32 rounded
// to a float: rounding f to a float and then scaling it by the power of two
// is exact, so the two ways give the same number.
constexpr float kFixedStepFloat = 1.0f / 4294967296.0f;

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
  // Each row's step to the next, as the blend takes it.
  delta_.assign(size_t(kPhases) * size_t(taps_), 0.0f);
  for (size_t i = 0; i < delta_.size(); ++i) delta_[i] = table_[i + size_t(taps_)] - table_[i];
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

namespace {

// Four floats side by side: each lane is one of the four partial sums (or
// the kernel's taps j, j+1, j+2, j+3), worked out with the same single
// float operations as one at a time.
typedef float Lanes __attribute__((vector_size(16)));

Lanes Load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Output frames, each a sample of every channel: frame f's sum for channel
// c takes input frame j of that channel times tap j in its lane j mod 4,
// the taps past the last whole four in lane 0, and the lanes are added as
// (0 + 1) + (2 + 3). The taps are blended towards the next phase row,
// row0[j] + blend * delta[j], as they are used; without kBlend they are
// row0 itself. Several frames go side by side so that their sums, which
// each wait on the one before, overlap.
struct FrameAt {
  const float* x[Resampler::kMaxChannels];  // the first input frame it weighs
  const float* row0;
  const float* delta;
  float blend;
  float* out;
};

template <int kChannels, int kFrames, bool kBlend>
void Dot(const FrameAt* frames, int taps) {
  Lanes sums[kFrames][kChannels];
  for (int f = 0; f < kFrames; ++f) {
    for (int c = 0; c < kChannels; ++c) sums[f][c] = Lanes{0.0f, 0.0f, 0.0f, 0.0f};
  }
  int j = 0;
  for (; j + 4 <= taps; j += 4) {
    for (int f = 0; f < kFrames; ++f) {
      Lanes k = Load(frames[f].row0 + j);
      if constexpr (kBlend) k = k + frames[f].blend * Load(frames[f].delta + j);
      for (int c = 0; c < kChannels; ++c) sums[f][c] += Load(frames[f].x[c] + j) * k;
    }
  }
  for (int f = 0; f < kFrames; ++f) {
    const FrameAt& at = frames[f];
    for (int c = 0; c < kChannels; ++c) {
      float s0 = sums[f][c][0];
      for (int t = j; t < taps; ++t) {
        float k = at.row0[t];
        if constexpr (kBlend) k = k + at.blend * at.delta[t];
        s0 += at.x[c][t] * k;
      }
      at.out[c] = (s0 + sums[f][c][1]) + (sums[f][c][2] + sums[f][c][3]);
    }
  }
}

template <int kChannels>
void DotGroup(const FrameAt* frames, int count, int taps) {
  switch (count) {
    case 4:
      Dot<kChannels, 4, true>(frames, taps);
      break;
    case 3:
      Dot<kChannels, 3, true>(frames, taps);
      break;
    case 2:
      Dot<kChannels, 2, true>(frames, taps);
      break;
    case 1:
      Dot<kChannels, 1, true>(frames, taps);
      break;
    default:
      break;
  }
}

template <int kChannels>
void DotOnRow(const FrameAt* frame, int taps) {
  Dot<kChannels, 1, false>(frame, taps);
}

// Where the processor has them, eight floats side by side (AVX) for the same
// single operations in the same order, lane for lane: a mono frame's taps
// j .. j+7 are blended and multiplied at once, and their products go into
// the four sums as taps j .. j+3, then j+4 .. j+7 (for stereo, the kernel's
// taps blended once for both channels). No fused multiply-add: each product
// is rounded before it is added, as above. What it saves is mostly loads:
// half as many for the kernel rows and the input.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define POEM_RESAMPLER_WIDE 1

template <int kChannels, int kFrames, bool kBlend>
__attribute__((target("avx"))) void DotWide(const FrameAt* frames, int taps) {
  __m128 sums[kFrames][kChannels];
  for (int f = 0; f < kFrames; ++f) {
    for (int c = 0; c < kChannels; ++c) sums[f][c] = _mm_setzero_ps();
  }
  int j = 0;
  for (; j + 8 <= taps; j += 8) {
    for (int f = 0; f < kFrames; ++f) {
      __m256 k = _mm256_loadu_ps(frames[f].row0 + j);
      if constexpr (kBlend) {
        k = _mm256_add_ps(k, _mm256_mul_ps(_mm256_set1_ps(frames[f].blend),
                                           _mm256_loadu_ps(frames[f].delta + j)));
      }
      for (int c = 0; c < kChannels; ++c) {
        const __m256 products = _mm256_mul_ps(_mm256_loadu_ps(frames[f].x[c] + j), k);
        sums[f][c] = _mm_add_ps(sums[f][c], _mm256_castps256_ps128(products));
        sums[f][c] = _mm_add_ps(sums[f][c], _mm256_extractf128_ps(products, 1));
      }
    }
  }
  for (; j + 4 <= taps; j += 4) {
    for (int f = 0; f < kFrames; ++f) {
      __m128 k = _mm_loadu_ps(frames[f].row0 + j);
      if constexpr (kBlend) {
        k = _mm_add_ps(k,
                       _mm_mul_ps(_mm_set1_ps(frames[f].blend), _mm_loadu_ps(frames[f].delta + j)));
      }
      for (int c = 0; c < kChannels; ++c) {
        sums[f][c] = _mm_add_ps(sums[f][c], _mm_mul_ps(_mm_loadu_ps(frames[f].x[c] + j), k));
      }
    }
  }
  for (int f = 0; f < kFrames; ++f) {
    const FrameAt& at = frames[f];
    for (int c = 0; c < kChannels; ++c) {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, sums[f][c]);
      float s0 = lanes[0];
      for (int t = j; t < taps; ++t) {
        float k = at.row0[t];
        if constexpr (kBlend) k = k + at.blend * at.delta[t];
        s0 += at.x[c][t] * k;
      }
      at.out[c] = (s0 + lanes[1]) + (lanes[2] + lanes[3]);
    }
  }
}

template <int kChannels>
__attribute__((target("avx"))) void DotGroupWide(const FrameAt* frames, int count, int taps) {
  switch (count) {
    case 4:
      DotWide<kChannels, 4, true>(frames, taps);
      break;
    case 3:
      DotWide<kChannels, 3, true>(frames, taps);
      break;
    case 2:
      DotWide<kChannels, 2, true>(frames, taps);
      break;
    case 1:
      DotWide<kChannels, 1, true>(frames, taps);
      break;
    default:
      break;
  }
}

template <int kChannels>
__attribute__((target("avx"))) void DotOnRowWide(const FrameAt* frame, int taps) {
  DotWide<kChannels, 1, false>(frame, taps);
}

bool ProcessorHasWideVectors() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#else
bool ProcessorHasWideVectors() {
  return false;
}
#endif

std::atomic<bool>& WideVectorsWanted() {
  static std::atomic<bool> wanted{ProcessorHasWideVectors()};
  return wanted;
}

using GroupDot = void (*)(const FrameAt*, int, int);
using RowDot = void (*)(const FrameAt*, int);

}  // namespace

bool Resampler::HasWideVectors() {
  return ProcessorHasWideVectors();
}

void Resampler::UseWideVectors(bool wide) {
  WideVectorsWanted().store(wide && ProcessorHasWideVectors(), std::memory_order_relaxed);
}

size_t Resampler::Pull(float* out, size_t max_frames) {
  const size_t made = std::min(max_frames, ready());
  Work(0, made, out);
  Advance(made);
  return made;
}

size_t Resampler::ready() const {
  if (channels_ == 0) return 0;
  // Frame k lies at position_ + k x step_; it can be made while its whole
  // part + half_ lies before the end of the input.
  const int64_t end = static_cast<int64_t>(pushed_) - half_;
  if (end <= 0) return 0;
  // (Positions reach only 2^32 input frames, some 27 hours at 44.1 kHz.)
  const uint64_t limit = end >= (int64_t{1} << 32) ? UINT64_MAX : uint64_t(end) << 32;
  if (position_ >= limit) return 0;
  const uint64_t frames = (limit - position_ - 1) / step_ + 1;
  return static_cast<size_t>(std::min<uint64_t>(frames, SIZE_MAX));
}

void Resampler::Work(size_t first, size_t count, float* out) const {
  if (channels_ == 0 || count == 0) return;
  GroupDot group_dot = channels_ == 1 ? DotGroup<1> : DotGroup<2>;
  RowDot row_dot = channels_ == 1 ? DotOnRow<1> : DotOnRow<2>;
#ifdef POEM_RESAMPLER_WIDE
  if (WideVectorsWanted().load(std::memory_order_relaxed)) {
    group_dot = channels_ == 1 ? DotGroupWide<1> : DotGroupWide<2>;
    row_dot = channels_ == 1 ? DotOnRowWide<1> : DotOnRowWide<2>;
  }
#endif
  const size_t taps = size_t(taps_);
  constexpr int kGroup = 4;
  FrameAt group[kGroup];
  int grouped = 0;
  auto flush = [&] {
    group_dot(group, grouped, taps_);
    grouped = 0;
  };
  // The same position as `first` steps from position_ (the sum wraps, as
  // the multiple does).
  uint64_t position = position_ + uint64_t{first} * step_;
  for (size_t made = 0; made < count; ++made) {
    const int64_t whole = static_cast<int64_t>(position >> 32);
    const uint32_t fraction = static_cast<uint32_t>(position);
    // Phase row and the blend towards the next row.
    const uint64_t scaled = uint64_t{fraction} * kPhases;
    const size_t p = static_cast<size_t>(scaled >> 32);
    FrameAt& at = group[grouped];
    at.blend = static_cast<float>(static_cast<uint32_t>(scaled)) * kFixedStepFloat;
    at.row0 = &table_[p * taps];
    at.delta = &delta_[p * taps];
    const size_t at_input = static_cast<size_t>(whole - half_ + 1 - base_);
    at.x[0] = &history_[0][at_input];
    at.x[1] = channels_ > 1 ? &history_[1][at_input] : nullptr;
    at.out = out + made * size_t(channels_);
    if (static_cast<uint32_t>(scaled) != 0) {
      if (++grouped == kGroup) flush();
    } else {
      // On a row (always for whole ratios): its taps as they are.
      row_dot(&at, taps_);
    }
    position += step_;
  }
  flush();
}

void Resampler::Advance(size_t count) {
  if (channels_ == 0) return;
  position_ += uint64_t{count} * step_;
  frames_out_ += count;
  Compact();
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
