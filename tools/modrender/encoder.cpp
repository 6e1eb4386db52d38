/*
 * Turns samples into bytes in one reused buffer and appends them to the output. With no rate asked
 * the values pass through; otherwise they become floats, go through the resampler and come back in
 * Drain. Configure must precede Take then, and Finish comes last.
 */
#include "tools/modrender/encoder.h"

#include <algorithm>
#include <cmath>

namespace modrender {

void Encoder::Take(const CardSample* samples, size_t count) {
  if (out_.failed()) return;
  bytes_.clear();
  if (rate_hz_ == 0) {
    for (size_t i = 0; i < count; ++i) {
      if (level8_) {
        bytes_.push_back(static_cast<uint8_t>(samples[i].left));
      } else {
        PutFrame(samples[i].left, samples[i].right);
      }
    }
  } else {
    if (!resampler_.configured()) return;  // set up by Configure
    float in[2 * 256];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      if (level8_) {
        // Level 128 is silence: 0 becomes -1.0, 128 becomes 0 and 255 about 0.992.
        in[n++] = static_cast<float>(samples[i].left - 128) / 128.0f;
      } else {
        in[n++] = static_cast<float>(samples[i].left) / 32768.0f;
        in[n++] = static_cast<float>(samples[i].right) / 32768.0f;
      }
      // 512 is even, so a full buffer never splits a stereo frame.
      if (n == sizeof in / sizeof in[0] || i + 1 == count) {
        resampler_.Push(in, n / static_cast<size_t>(channels()));
        n = 0;
        Drain();
      }
    }
  }
  frames_in_ += count;
  if (!bytes_.empty()) out_.Append(bytes_.data(), bytes_.size());
}

void Encoder::Configure(double source_rate_hz) {
  source_rate_hz_ = source_rate_hz;
  if (rate_hz_ != 0) resampler_.Configure(source_rate_hz, rate_hz_, channels());
}

void Encoder::Finish() {
  if (rate_hz_ == 0 || !resampler_.configured() || out_.failed()) return;
  bytes_.clear();
  const uint64_t wanted =
      static_cast<uint64_t>(std::llround(double(frames_in_) * rate_hz_ / source_rate_hz_));
  // Silence pushes the last real samples through the filter; the limit cuts the surplus. 16124
  // samples at 16124 Hz give 48000 frames at 48000 Hz.
  resampler_.PushSilence(static_cast<size_t>(resampler_.half_width()) + 2);
  Drain(wanted);
  if (!bytes_.empty()) out_.Append(bytes_.data(), bytes_.size());
}

void Encoder::PutFrame(int16_t left, int16_t right) {
  for (int16_t v : {left, right}) {
    const auto u = static_cast<uint16_t>(v);
    bytes_.push_back(static_cast<uint8_t>(u));
    bytes_.push_back(static_cast<uint8_t>(u >> 8));
  }
}

void Encoder::Drain(uint64_t limit) {
  float out[2 * 256];
  for (;;) {
    // The limit counts frames since the start, not per call; the min stops the subtraction
    // wrapping below zero.
    const uint64_t room = limit - std::min(limit, resampler_.frames_out());
    if (room == 0) return;
    const size_t got = resampler_.Pull(out, static_cast<size_t>(std::min<uint64_t>(room, 256)));
    if (got == 0) return;
    for (size_t i = 0; i < got * static_cast<size_t>(channels()); ++i) {
      // An input of 1.0 scales to 32768, one more than int16_t holds.
      const float v = std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f);
      const auto s = static_cast<int16_t>(std::lrint(v));
      const auto u = static_cast<uint16_t>(s);
      bytes_.push_back(static_cast<uint8_t>(u));
      bytes_.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
}

}  // namespace modrender
