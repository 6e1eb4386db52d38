#include "lib/poemplay/encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/modplay/play.h"
#include "pc/device.h"

namespace poemplay {

namespace {

constexpr size_t kBlockFrames = 256;
// With helpers, the input goes in blocks of this many frames (a second or
// two of sound), each block's output shared out in parts of at least
// kLeastPart frames.
constexpr size_t kHelpedBlockFrames = 65536;
constexpr size_t kLeastPart = 1024;

// A sample scaled to 16 bits, clamped and rounded to the nearest integer,
// halves to even, as lrint does in the default rounding mode: adding and
// taking away 1.5 x 2^23 leaves a float whose unit is 1 there, so the sum
// is rounded once, the way the hardware rounds (and no library call per
// sample).
int16_t ToInt16(float sample) {
  // std::clamp's answer for every number, without a branch (max, then min).
  const float v = std::min(std::max(sample * 32768.0f, -32768.0f), 32767.0f);
  constexpr float kRound = 12582912.0f;  // 1.5 x 2^23
  const float rounded = (v + kRound) - kRound;
  return static_cast<int16_t>(rounded);
}

// The same for a run of samples, four at a time where the processor has SSE2
// (the same numbers: the clamp, the rounding and the conversion of each
// sample are the same single operations; no sample is a NaN).
void ToInt16(const float* samples, int16_t* words, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  const __m128 round = _mm_set1_ps(12582912.0f);
  for (; i + 8 <= count; i += 8) {
    __m128i whole[2];
    for (int half = 0; half < 2; ++half) {
      __m128 v = _mm_mul_ps(_mm_loadu_ps(samples + i + 4 * size_t(half)), scale);
      v = _mm_min_ps(_mm_max_ps(v, low), high);
      v = _mm_sub_ps(_mm_add_ps(v, round), round);
      whole[half] = _mm_cvttps_epi32(v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_packs_epi32(whole[0], whole[1]));
  }
#endif
  for (; i < count; ++i) words[i] = ToInt16(samples[i]);
}

}  // namespace

double SoundBlasterRate_hz() {
  return double(pc::kPitHz) / modplay::kOutputDivisor;
}

uint64_t ResampledFrames(uint64_t frames_in, uint32_t rate_hz, double source_rate_hz) {
  return static_cast<uint64_t>(std::llround(double(frames_in) * rate_hz / source_rate_hz));
}

Encoder::Encoder(SampleOutput& out, bool level8, uint32_t rate_hz, unsigned helpers)
    : out_(out), level8_(level8), rate_hz_(rate_hz) {
  if (helpers > 0 && rate_hz != 0) helpers_ = std::make_unique<host::HelperPool>(int(helpers));
  block_.resize(2 * kBlockFrames);
  words_.resize(2 * kBlockFrames);
}

Encoder::~Encoder() {
  if (helpers_) helpers_->Wait();
}

void Encoder::Configure(double source_rate_hz) {
  source_rate_hz_ = source_rate_hz;
  if (rate_hz_ != 0) resampler_.Configure(source_rate_hz, rate_hz_, channels());
}

void Encoder::Begin(uint32_t stereo_rate_hz, std::optional<uint64_t> samples) {
  format_.channels = static_cast<uint16_t>(channels());
  format_.bits = bits();
  if (rate_hz_ != 0) {
    format_.rate_hz = rate_hz_;
  } else if (level8_) {
    format_.rate_hz = static_cast<uint32_t>(std::lround(SoundBlasterRate_hz()));
  } else {
    format_.rate_hz = stereo_rate_hz != 0 ? stereo_rate_hz : 44100;
  }
  std::optional<uint64_t> frames = samples;
  if (frames && rate_hz_ != 0) frames = ResampledFrames(*frames, rate_hz_, source_rate_hz_);
  out_.Begin(format_, frames);
}

void Encoder::TakeLevels(const uint8_t* levels, size_t count) {
  frames_in_ += count;
  if (out_.failed()) return;
  if (rate_hz_ == 0) {
    out_.Append(levels, count);
    frames_out_ += count;
    return;
  }
  float in[kBlockFrames];
  while (count > 0) {
    const size_t n = std::min(count, kBlockFrames);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(levels[i] - 128) / 128.0f;
    Resample(in, n);
    levels += n;
    count -= n;
  }
}

void Encoder::TakeFrames(const int16_t* frames, size_t frame_count) {
  frames_in_ += frame_count;
  if (out_.failed()) return;
  if (rate_hz_ == 0) {
    frames_out_ += frame_count;
    AppendWords(frames, 2 * frame_count);
    return;
  }
  float in[2 * kBlockFrames];
  while (frame_count > 0) {
    const size_t n = std::min(frame_count, kBlockFrames);
    for (size_t i = 0; i < 2 * n; ++i) in[i] = static_cast<float>(frames[i]) / 32768.0f;
    Resample(in, n);
    frames += 2 * n;
    frame_count -= n;
  }
}

void Encoder::Resample(const float* in, size_t frame_count) {
  if (!resampler_.configured()) return;  // set up by Configure
  if (!helpers_) {
    resampler_.Push(in, frame_count);
    Drain();
    return;
  }
  // The block sizes do not change the samples.
  staging_.insert(staging_.end(), in, in + frame_count * size_t(channels()));
  if (staging_.size() >= kHelpedBlockFrames * size_t(channels())) Hand();
}

void Encoder::Hand() {
  Collect();
  if (out_.failed()) return;
  resampler_.Push(staging_.data(), staging_.size() / size_t(channels()));
  staging_.clear();
  StartBlock(resampler_.ready());
}

void Encoder::StartBlock(size_t frames) {
  if (frames == 0) return;
  const size_t samples_per_frame = static_cast<size_t>(channels());
  if (block_.size() < frames * samples_per_frame) {
    block_.resize(frames * samples_per_frame);
    words_.resize(frames * samples_per_frame);
  }
  const int parts = static_cast<int>(
      std::min<size_t>(size_t(helpers_->helpers()), std::max<size_t>(1, frames / kLeastPart)));
  block_frames_ = frames;
  helpers_->Start(parts, [this, frames, parts, samples_per_frame](int p) {
    const size_t from = frames * size_t(p) / size_t(parts);
    const size_t to = frames * size_t(p + 1) / size_t(parts);
    resampler_.Work(from, to - from, block_.data() + from * samples_per_frame);
    ToInt16(block_.data() + from * samples_per_frame, words_.data() + from * samples_per_frame,
            (to - from) * samples_per_frame);
  });
}

void Encoder::Collect() {
  if (block_frames_ == 0) return;
  helpers_->Wait();
  const size_t frames = block_frames_;
  block_frames_ = 0;
  resampler_.Advance(frames);
  frames_out_ += frames;
  AppendWords(words_.data(), frames * static_cast<size_t>(channels()));
}

void Encoder::AppendWords(const int16_t* words, size_t samples) {
  if constexpr (std::endian::native == std::endian::little) {
    out_.Append(words, 2 * samples);
  } else {
    std::vector<uint8_t> bytes(2 * samples);
    for (size_t i = 0; i < samples; ++i) {
      const auto u = static_cast<uint16_t>(words[i]);
      bytes[2 * i] = static_cast<uint8_t>(u);
      bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    out_.Append(bytes.data(), 2 * samples);
  }
}

void Encoder::Finish() {
  if (rate_hz_ == 0 || !resampler_.configured() || out_.failed()) return;
  if (helpers_) {
    Collect();
    resampler_.Push(staging_.data(), staging_.size() / size_t(channels()));
    staging_.clear();
  }
  const uint64_t wanted = ResampledFrames(frames_in_, rate_hz_, source_rate_hz_);
  resampler_.PushSilence(static_cast<size_t>(resampler_.half_width()) + 2);
  if (helpers_) {
    StartBlock(static_cast<size_t>(
        std::min<uint64_t>(resampler_.ready(), wanted - std::min(wanted, frames_out_))));
    Collect();
  }
  Drain(wanted);
}

void Encoder::Drain(uint64_t limit) {
  float* out = block_.data();
  int16_t* words = words_.data();
  const size_t samples_per_frame = static_cast<size_t>(channels());
  for (;;) {
    const uint64_t room = limit - std::min(limit, resampler_.frames_out());
    if (room == 0) return;
    const size_t got =
        resampler_.Pull(out, static_cast<size_t>(std::min<uint64_t>(room, kBlockFrames)));
    if (got == 0) return;
    const size_t samples = got * samples_per_frame;
    ToInt16(out, words, samples);
    AppendWords(words, samples);
    frames_out_ += got;
  }
}

}  // namespace poemplay
