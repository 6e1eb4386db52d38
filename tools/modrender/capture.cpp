/*
 * Samples queue in arrival order in one vector whose consumed front is marked by an index. Commit
 * hands the consumer a contiguous run and moves that index; SetEnd does a last commit, after which
 * Accept passes early enough samples straight through.
 */
#include "tools/modrender/capture.h"

namespace modrender {

void SoundCapture::SetStart(pc::Subticks time) {
  started_ = true;
  start_ = time;
}

void SoundCapture::SetEnd(pc::Subticks time) {
  end_known_ = true;
  end_ = time;
  Commit(time);
  pending_.clear();
  head_ = 0;
}

void SoundCapture::Commit(pc::Subticks time) {
  size_t n = head_;
  while (n < pending_.size() && pending_[n].time < time) ++n;
  if (n > head_ && consumer_) consumer_->Take(pending_.data() + head_, n - head_);
  head_ = n;
  // Erasing only once over 4096 entries and more than half the vector are used up keeps the cost
  // of moving the rest small per sample.
  if (head_ > 4096 && head_ * 2 > pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
}

void SoundCapture::OnLevel8(pc::Subticks time, uint8_t level) {
  Accept({time, level, level});
}

void SoundCapture::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                              pc::Subticks end_time) {
  if (rate_hz == 0) return;
  if (stereo_rate_hz_ == 0) stereo_rate_hz_ = rate_hz;
  for (size_t j = 0; j < frame_count; ++j) {
    // Frame j of the run lies (frame_count - j) card periods before its end.
    const uint64_t back = static_cast<uint64_t>(frame_count - j);
    // Adding half the rate rounds to the nearest subtick; the last frame lies one period before
    // the end.
    const pc::Subticks offset = static_cast<pc::Subticks>(
        (back * static_cast<uint64_t>(pc::kSubticksPerSecond) + rate_hz / 2) / rate_hz);
    const pc::Subticks time = end_time >= offset ? end_time - offset : 0;
    Accept({time, frames[2 * j], frames[2 * j + 1]});
  }
}

void SoundCapture::Accept(const CardSample& sample) {
  if (!started_ || sample.time < start_) return;
  if (end_known_) {
    // The card may deliver the last samples before the end only now.
    if (sample.time < end_ && consumer_) consumer_->Take(&sample, 1);
    return;
  }
  pending_.push_back(sample);
}

}  // namespace modrender
