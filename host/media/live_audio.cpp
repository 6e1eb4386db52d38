#include "host/media/live_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

namespace host {

namespace {

constexpr double kFadeSeconds = 0.005;
// Pace never sleeps longer than this in one call, so a device that stops
// taking sound slows the machine down instead of stopping it.
constexpr double kLongestPaceSeconds = 0.2;

}  // namespace

// ---- LiveAudio ----

LiveAudio::LiveAudio(double device_rate_hz, double latency_s, size_t device_buffer_frames)
    : rate_hz_(device_rate_hz),
      subticks_per_frame_(pc::kSubticksPerSecond / device_rate_hz),
      margin_frames_(size_t(std::ceil(kMixMarginSeconds * device_rate_hz))),
      device_buffer_frames_(device_buffer_frames),
      ring_(size_t((latency_s + 1.0) * device_rate_hz), 2),
      dac_(device_rate_hz) {
  // The newest sound leads the device by the margin, the ring and the
  // device's own buffer; the next frame adds one sync period to the ring.
  double target = latency_s * rate_hz_ - double(margin_frames_) - double(device_buffer_frames_) -
                  kSyncPeriodSeconds * rate_hz_;
  pace_target_frames_ = size_t(std::max(target, 0.005 * rate_hz_));
  mix_.reserve(size_t(0.1 * rate_hz_) * 2);
  card_in_.reserve(4096);
  card_out_.reserve(4096);
}

void LiveAudio::OnLevel8(pc::Subticks time, uint8_t level) {
  dac_used_ = true;
  dac_.OnLevel(time, level);
}

void LiveAudio::StartCardStream(uint32_t rate_hz, pc::Subticks start_time) {
  DrainCard();
  const uint64_t first = uint64_t(std::ceil(double(start_time) / subticks_per_frame_));
  const double start_position =
      (double(first) * subticks_per_frame_ - double(start_time)) * rate_hz / pc::kSubticksPerSecond;
  card_.Configure(rate_hz, rate_hz_, 2, start_position);
  card_rate_hz_ = rate_hz;
  card_first_index_ = first;
}

void LiveAudio::DrainCard() {
  if (!card_.configured()) return;
  card_.PushSilence(size_t(card_.half_width()) + 1);
  card_out_.resize(4096);
  uint64_t index = card_first_index_ + card_.frames_out();
  while (size_t n = card_.Pull(card_out_.data(), card_out_.size() / 2)) {
    AddToMix(index, card_out_.data(), n, 2);
    index += n;
  }
}

void LiveAudio::EndCardStream() {
  DrainCard();
  card_ = Resampler();  // the next run starts a stream of its own
}

void LiveAudio::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                           pc::Subticks end_time) {
  if (frame_count == 0 || rate_hz == 0) return;
  const double length = double(frame_count) * pc::kSubticksPerSecond / rate_hz;
  const pc::Subticks start_time =
      end_time > pc::Subticks(length) ? end_time - pc::Subticks(std::llround(length)) : 0;
  const double frame_subticks = pc::kSubticksPerSecond / rate_hz;
  if (!card_.configured() || rate_hz != card_rate_hz_ ||
      std::abs(double(start_time) - double(card_next_time_)) > frame_subticks) {
    StartCardStream(rate_hz, start_time);
  }
  card_next_time_ = end_time;
  card_in_.resize(frame_count * 2);
  for (size_t i = 0; i < frame_count * 2; ++i) card_in_[i] = float(frames[i]) * (1.0f / 32768.0f);
  card_.Push(card_in_.data(), frame_count);
  card_out_.resize(4096);
  uint64_t index = card_first_index_ + card_.frames_out();
  while (size_t n = card_.Pull(card_out_.data(), card_out_.size() / 2)) {
    AddToMix(index, card_out_.data(), n, 2);
    index += n;
  }
}

void LiveAudio::AddToMix(uint64_t index, const float* samples, size_t count, int channels) {
  size_t skip = 0;
  if (index < mix_index_) {
    skip = size_t(std::min<uint64_t>(count, mix_index_ - index));
    late_frames_ += skip;
  }
  if (skip == count) return;
  const size_t offset = size_t(index + skip - mix_index_);
  const size_t needed = 2 * (offset + count - skip);
  if (mix_.size() < needed) mix_.resize(needed, 0.0f);
  float* mix = mix_.data() + 2 * offset;
  if (channels == 1) {
    for (size_t i = skip; i < count; ++i, mix += 2) {
      mix[0] += samples[i];
      mix[1] += samples[i];
    }
  } else {
    for (size_t i = skip; i < count; ++i, mix += 2) {
      mix[0] += samples[2 * i];
      mix[1] += samples[2 * i + 1];
    }
  }
}

void LiveAudio::MixDac() {
  // The DAC's stream starts at power-on; until its first byte it is silence
  // and costs nothing.
  if (!dac_used_) return;
  size_t n = dac_.out().size();
  if (n > 0) AddToMix(dac_.out_index(), dac_.out().data(), n, 1);
  dac_.ClearOut();
}

void LiveAudio::CloseMix(uint64_t end_index) {
  if (end_index <= mix_index_) return;
  const size_t count = size_t(end_index - mix_index_);
  if (mix_.size() < 2 * count) mix_.resize(2 * count, 0.0f);
  const size_t written = ring_.Write(mix_.data(), count);
  dropped_frames_ += count - written;
  mix_.erase(mix_.begin(), mix_.begin() + std::ptrdiff_t(2 * count));
  mix_index_ = end_index;
}

void LiveAudio::SyncTo(pc::Subticks time) {
  if (dac_used_) {
    dac_.AdvanceTo(time);
    MixDac();
  }
  const double close = double(time) / subticks_per_frame_ - double(margin_frames_);
  if (close > 0) {
    // A running card has sent its frames up to `time`, so its resampler's
    // output reaches beyond the close. When it does not, the card has
    // stopped (held in reset): its last frames, still in the kernel, are
    // played out now, before the close passes them.
    if (card_.configured() && card_first_index_ + card_.frames_out() < uint64_t(close)) {
      EndCardStream();
    }
    CloseMix(uint64_t(close));
  }
  const size_t fill = ring_.fill_frames();
  const double lead = lead_seconds();
  max_lead_s_ = std::max(max_lead_s_, lead);
  lead_sum_s_ += lead;
  ++lead_count_;
  if (!waiting_.load(std::memory_order_relaxed) && fill >= pace_target_frames_ / 2) {
    armed_.store(true, std::memory_order_release);
  }
}

void LiveAudio::Pace() {
  auto started = std::chrono::steady_clock::now();
  while (!interrupted_.load(std::memory_order_acquire)) {
    const size_t fill = ring_.fill_frames();
    if (fill <= pace_target_frames_) return;
    const double wait_s = double(fill - pace_target_frames_) / rate_hz_;
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(wait_s),
                   [this] { return interrupted_.load(std::memory_order_acquire); });
    if (std::chrono::steady_clock::now() - started >
        std::chrono::duration<double>(kLongestPaceSeconds)) {
      return;
    }
  }
}

void LiveAudio::SetWaitingForInput(bool waiting) {
  waiting_.store(waiting, std::memory_order_release);
  if (waiting) armed_.store(false, std::memory_order_release);
}

void LiveAudio::Finish(pc::Subticks time) {
  armed_.store(false, std::memory_order_release);
  if (dac_used_) {
    dac_.AdvanceTo(time + pc::Subticks(double(margin_frames_) * subticks_per_frame_));
    MixDac();
  }
  DrainCard();
  CloseMix(uint64_t(std::ceil(double(time) / subticks_per_frame_)) + margin_frames_);
}

double LiveAudio::lead_seconds() const {
  return double(ring_.fill_frames() + margin_frames_ + device_buffer_frames_) / rate_hz_;
}

void LiveAudio::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    interrupted_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

LiveAudioStats LiveAudio::stats() const {
  LiveAudioStats s;
  s.underruns = underruns_.load();
  s.underrun_frames = underrun_frames_.load();
  s.late_frames = late_frames_;
  s.dropped_frames = dropped_frames_;
  s.max_lead_s = max_lead_s_;
  s.mean_lead_s = lead_count_ ? lead_sum_s_ / double(lead_count_) : 0;
  return s;
}

void LiveAudio::SetPaused(bool paused) {
  paused_.store(paused, std::memory_order_release);
  if (paused) armed_.store(false, std::memory_order_release);
}

void LiveAudio::Consume(float* out, size_t frames) {
  const bool paused = paused_.load(std::memory_order_acquire);
  if (paused && pause_gain_ == 0.0f) {
    // Paused: silence, and the sound waits in the ring for the way on.
    std::fill(out, out + 2 * frames, 0.0f);
    if (fading_.load(std::memory_order_acquire)) faded_.store(true, std::memory_order_release);
    return;
  }
  const size_t got = ring_.Read(out, frames);
  if (got < frames) {
    std::fill(out + 2 * got, out + 2 * frames, 0.0f);
    if (armed_.exchange(false, std::memory_order_acq_rel)) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
      in_underrun_ = true;
    }
    if (in_underrun_) underrun_frames_.fetch_add(frames - got, std::memory_order_relaxed);
  } else {
    in_underrun_ = false;
  }
  // Into and out of a pause the sound fades over a few milliseconds instead
  // of stopping with a click.
  const float target = paused ? 0.0f : 1.0f;
  if (pause_gain_ != target) {
    const float step = float(1.0 / (kFadeSeconds * rate_hz_));
    for (size_t i = 0; i < frames; ++i) {
      out[2 * i] *= pause_gain_;
      out[2 * i + 1] *= pause_gain_;
      pause_gain_ =
          paused ? std::max(0.0f, pause_gain_ - step) : std::min(1.0f, pause_gain_ + step);
    }
  }
  if (fading_.load(std::memory_order_acquire)) {
    const float step = float(1.0 / (kFadeSeconds * rate_hz_));
    for (size_t i = 0; i < frames; ++i) {
      out[2 * i] *= fade_gain_;
      out[2 * i + 1] *= fade_gain_;
      fade_gain_ = std::max(0.0f, fade_gain_ - step);
    }
    if (fade_gain_ == 0.0f) faded_.store(true, std::memory_order_release);
  }
}

}  // namespace host
