/*
 * Builds one stereo track by adding two sources into a float buffer, mix_, whose first frame is
 * track frame written_. DAC levels pass through dac_ and card runs through card_, and Mix places
 * both by absolute track index. SyncTo turns frames older than a short margin into 16-bit bytes
 * for wav_, after which they cannot change. Finish flushes both sources before it writes the rest,
 * so sound has to arrive before the call that closes its time.
 */
#include "host/record/video_sound.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// How far behind the time asked for the track is closed: room for the
// resamplers' look-ahead and for a card that delivers its frames late.
constexpr uint64_t kMarginFrames = VideoSound::kRate_hz / 100;

// Track frame at or after virtual time `time`.
uint64_t FrameAt(pc::Subticks time) {
  // Whole seconds are split off so that the product with the rate stays small at late times; only
  // the rest is rounded up.
  const uint64_t seconds = time / pc::kSubticksPerSecond;
  const uint64_t rest = time % pc::kSubticksPerSecond;
  return seconds * VideoSound::kRate_hz +
         (rest * VideoSound::kRate_hz + pc::kSubticksPerSecond - 1) / pc::kSubticksPerSecond;
}

}  // namespace

VideoSound::VideoSound() : dac_(kRate_hz) {
  card_in_.reserve(4096);
  card_out_.resize(4096);
}

Status VideoSound::Open(const std::string& path) {
  Status opened = wav_.Open(path);
  open_ = opened.ok();
  return opened;
}

void VideoSound::OnLevel8(pc::Subticks time, uint8_t level) {
  dac_used_ = true;
  dac_.OnLevel(time, level);
}

void VideoSound::Mix(uint64_t index, const float* samples, size_t count, int channels) {
  size_t skip = 0;
  // Frames already written are skipped and counted as late. With written_ 100, index 90 and count
  // 30, 10 are skipped and 20 land at the front of mix_.
  if (index < written_) {
    skip = static_cast<size_t>(std::min<uint64_t>(count, written_ - index));
    late_ += skip;
  }
  if (skip == count) return;
  const size_t offset = static_cast<size_t>(index + skip - written_);
  const size_t needed = 2 * (offset + count - skip);
  if (mix_.size() < needed) mix_.resize(needed, 0.0f);
  float* mix = mix_.data() + 2 * offset;
  for (size_t i = skip; i < count; ++i, mix += 2) {
    if (channels == 1) {
      mix[0] += samples[i];
      mix[1] += samples[i];
    } else {
      mix[0] += samples[2 * i];
      mix[1] += samples[2 * i + 1];
    }
  }
}

void VideoSound::PullDac() {
  Mix(dac_.out_index(), dac_.out().data(), dac_.out().size(), 1);
  dac_.ClearOut();
}

void VideoSound::StartCard(uint32_t rate_hz, pc::Subticks start_time) {
  // The old stream's tail must come out before Configure, while card_first_index_ still places it.
  DrainCard();
  const uint64_t first = FrameAt(start_time);
  const double first_time = double(first) * double(pc::kSubticksPerSecond) / kRate_hz;
  // Distance from the run's start to the first track frame, in card frames: half a track frame at
  // 44100 Hz is about 0.46.
  const double start_position =
      (first_time - double(start_time)) * rate_hz / double(pc::kSubticksPerSecond);
  card_.Configure(rate_hz, kRate_hz, 2, start_position);
  card_rate_hz_ = rate_hz;
  card_first_index_ = first;
}

void VideoSound::PullCard() {
  uint64_t index = card_first_index_ + card_.frames_out();
  while (size_t n = card_.Pull(card_out_.data(), card_out_.size() / 2)) {
    Mix(index, card_out_.data(), n, 2);
    index += n;
  }
}

void VideoSound::DrainCard() {
  if (!card_.configured()) return;
  // Silence pushes the last real frames through the filter's half width.
  card_.PushSilence(static_cast<size_t>(card_.half_width()) + 1);
  PullCard();
}

void VideoSound::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                            pc::Subticks end_time) {
  if (frame_count == 0 || rate_hz == 0) return;
  const uint64_t length = (frame_count * pc::kSubticksPerSecond + rate_hz / 2) / rate_hz;
  const pc::Subticks start_time = end_time > length ? end_time - length : 0;
  const double frame_subticks = double(pc::kSubticksPerSecond) / rate_hz;
  // A run that does not follow the last one (the card stopped and started
  // again, or changed its rate) starts a stream of its own.
  if (!card_.configured() || rate_hz != card_rate_hz_ ||
      std::abs(double(start_time) - double(card_next_time_)) > frame_subticks) {
    StartCard(rate_hz, start_time);
  }
  card_next_time_ = end_time;
  card_in_.resize(frame_count * 2);
  for (size_t i = 0; i < frame_count * 2; ++i) {
    card_in_[i] = static_cast<float>(frames[i]) * (1.0f / 32768.0f);
  }
  card_.Push(card_in_.data(), frame_count);
  PullCard();
}

void VideoSound::WriteUpTo(uint64_t index) {
  if (index <= written_) return;
  const size_t count = static_cast<size_t>(index - written_);
  // Where nothing sounded, zeros fill the gap, so the track keeps its length and the erase below
  // stays in range.
  if (mix_.size() < 2 * count) mix_.resize(2 * count, 0.0f);
  bytes_.resize(4 * count);
  for (size_t i = 0; i < 2 * count; ++i) {
    // Overlapping sources can sum past full scale, and even 1.0 gives 32768, one more than int16_t
    // holds.
    const float v = std::clamp(mix_[i] * 32768.0f, -32768.0f, 32767.0f);
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v)));
    bytes_[2 * i] = static_cast<uint8_t>(u);
    bytes_[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  mix_.erase(mix_.begin(), mix_.begin() + static_cast<ptrdiff_t>(2 * count));
  // Moves on even when nothing is open or an append failed, keeping written_ in step with the
  // erased mix_; the first failure is kept for Finish.
  written_ = index;
  if (open_ && failure_.ok()) failure_ = wav_.Append(bytes_.data(), bytes_.size());
}

void VideoSound::SyncTo(pc::Subticks time) {
  if (dac_used_) {
    dac_.AdvanceTo(time);
    PullDac();
  }
  const uint64_t now = FrameAt(time);
  // The test keeps the unsigned subtraction from wrapping during the first 480 frames.
  if (now > kMarginFrames) WriteUpTo(now - kMarginFrames);
}

Status VideoSound::Finish(pc::Subticks time) {
  const uint64_t end = FrameAt(time);
  if (dac_used_) {
    // The last level holds on past the end, so the kernel's tail is known.
    dac_.AdvanceTo(time + pc::kSubticksPerSecond / 50);
    PullDac();
  }
  DrainCard();
  WriteUpTo(end);
  if (!open_) return Status::Fail(exit_code::kWriteFailed, "the sound track was not started");
  // Cleared on either outcome, so a later Abort leaves the file alone.
  open_ = false;
  if (!failure_.ok()) {
    wav_.Abort();
    return failure_;
  }
  return wav_.Finish(2, 16, kRate_hz, true);
}

void VideoSound::Abort() {
  if (open_) wav_.Abort();
  open_ = false;
}

}  // namespace host
