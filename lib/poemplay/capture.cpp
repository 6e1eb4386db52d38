#include "lib/poemplay/capture.h"

#include <algorithm>

namespace poemplay {

namespace {

// Held samples are dropped from the front once this many have been handed
// on and they are more than half of what is held.
constexpr size_t kCompactAfter = 1 << 16;
// Or at once, when no more than this many are left.
constexpr size_t kMoveAtOnce = 64;

}  // namespace

void SoundCapture::SetStart(pc::Subticks time) {
  started_ = true;
  start_ = time;
  holding_levels_ = !end_known_;
  UpdateTape();
}

void SoundCapture::UpdateTape() {
  tape_.levels = levels_.data();
  tape_.times = level_times_.data();
  tape_.room = holding_levels_ ? level_room_ : 0;
  tape_.from = start_;
}

void SoundCapture::SetDuration(pc::Subticks duration, pc::Subticks level_period) {
  fixed_ = true;
  duration_ = duration;
  level_period_ = std::max<pc::Subticks>(level_period, 1);
}

pc::Subticks SoundCapture::FrameTime(const Run& run, size_t back) {
  const pc::Subticks offset = static_cast<pc::Subticks>(
      (static_cast<uint64_t>(back) * pc::kSubticksPerSecond + run.rate_hz / 2) / run.rate_hz);
  return run.end >= offset ? run.end - offset : 0;
}

size_t SoundCapture::FramesBefore(const Run& run, pc::Subticks time) {
  // Frame j lies count - j periods before the end: the times rise with j.
  size_t low = 0;
  size_t high = run.count;
  while (low < high) {
    const size_t j = low + (high - low) / 2;
    if (FrameTime(run, run.count - j) < time) {
      low = j + 1;
    } else {
      high = j;
    }
  }
  return low;
}

void SoundCapture::BeginIfNeeded(uint32_t stereo_rate_hz) {
  if (begun_) return;
  begun_ = true;
  std::optional<uint64_t> samples;
  if (fixed_) {
    if (stereo_rate_hz == 0) {
      length_ = (duration_ + level_period_ - 1) / level_period_;
    } else {
      const uint64_t scaled = duration_ * stereo_rate_hz;
      length_ = (scaled + pc::kSubticksPerSecond - 1) / pc::kSubticksPerSecond;
    }
    samples = length_;
  }
  if (consumer_) consumer_->Begin(stereo_rate_hz, samples);
}

bool SoundCapture::GiveLevels(const uint8_t* levels, size_t count) {
  BeginIfNeeded(0);
  const uint64_t room = length_ - taken_;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, room));
  if (n > 0 && consumer_) consumer_->TakeLevels(levels, n);
  taken_ += n;
  return n == count;
}

bool SoundCapture::GiveFrames(const int16_t* frames, size_t frame_count) {
  BeginIfNeeded(stereo_rate_hz_);
  const uint64_t room = length_ - taken_;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(frame_count, room));
  if (n > 0 && consumer_) consumer_->TakeFrames(frames, n);
  taken_ += n;
  return n == frame_count;
}

void SoundCapture::Commit(pc::Subticks time) {
  // A render of fixed length holds nothing back but the sound of the tick
  // under way.
  if (level_head_ < tape_.count) {
    size_t n = tape_.count;
    if (!fixed_) {
      // The levels come in time order (the machine's clock only goes on).
      n = static_cast<size_t>(
          std::lower_bound(level_times_.begin() + static_cast<ptrdiff_t>(level_head_),
                           level_times_.begin() + static_cast<ptrdiff_t>(tape_.count), time) -
          level_times_.begin());
    }
    if (n > level_head_) GiveLevels(levels_.data() + level_head_, n - level_head_);
    level_head_ = n;
    CompactLevels();
  }
  while (run_head_ < runs_.size()) {
    Run& run = runs_[run_head_];
    const size_t n = fixed_ ? run.count : FramesBefore(run, time);
    if (n > 0) GiveFrames(frames_.data() + 2 * run.first, n);
    run.first += n;
    run.count -= n;
    frame_head_ = run.first;
    if (run.count > 0) break;
    ++run_head_;
  }
  CompactFrames();
}

void SoundCapture::SetEnd(pc::Subticks time) {
  if (fixed_) {
    Commit(time);
    return;
  }
  end_known_ = true;
  end_ = time;
  Commit(time);
  holding_levels_ = false;
  level_head_ = 0;
  tape_.count = 0;
  UpdateTape();
  frames_.clear();
  frame_head_ = 0;
  runs_.clear();
  run_head_ = 0;
}

void SoundCapture::Finish() {
  if (fixed_) Commit(0);
  BeginIfNeeded(stereo_rate_hz_);
}

void SoundCapture::CompactLevels() {
  // What is held after a tick is the sound of the interrupt under way: it
  // goes to the front, so the store stays small (and in the cache).
  if (level_head_ > 0 && (tape_.count - level_head_ <= kMoveAtOnce ||
                          (level_head_ > kCompactAfter && level_head_ * 2 > tape_.count))) {
    const size_t keep = tape_.count - level_head_;
    std::copy(levels_.begin() + static_cast<ptrdiff_t>(level_head_),
              levels_.begin() + static_cast<ptrdiff_t>(tape_.count), levels_.begin());
    std::copy(level_times_.begin() + static_cast<ptrdiff_t>(level_head_),
              level_times_.begin() + static_cast<ptrdiff_t>(tape_.count), level_times_.begin());
    level_head_ = 0;
    tape_.count = keep;
  }
}

void SoundCapture::CompactFrames() {
  // Likewise the frames: at once when little is left (part of a run).
  const size_t held = frames_.size() / 2 - frame_head_;
  if (frame_head_ == 0 || !(held <= 16 * kMoveAtOnce ||
                            (frame_head_ > kCompactAfter && frame_head_ * 4 > frames_.size()))) {
    return;
  }
  frames_.erase(frames_.begin(), frames_.begin() + static_cast<ptrdiff_t>(2 * frame_head_));
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<ptrdiff_t>(run_head_));
  for (Run& run : runs_) run.first -= frame_head_;
  frame_head_ = 0;
  run_head_ = 0;
}

void SoundCapture::OnLevel8(pc::Subticks time, uint8_t level) {
  // The line puts a level on the tape while the render holds levels and the
  // store has room; the rest come here: before the start, after the end, or
  // into a full store.
  if (!started_ || time < start_) return;
  if (end_known_) {
    // The card may deliver the last samples before the end only now.
    if (time < end_) GiveLevels(&level, 1);
    return;
  }
  if (tape_.count == level_room_) {
    level_room_ = std::max<size_t>(2 * level_room_, 4096);
    levels_.resize(level_room_);
    level_times_.resize(level_room_);
    UpdateTape();
  }
  levels_[tape_.count] = level;
  level_times_[tape_.count] = time;
  ++tape_.count;
}

void SoundCapture::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                              pc::Subticks end_time) {
  if (rate_hz == 0 || frame_count == 0) return;
  if (stereo_rate_hz_ == 0) stereo_rate_hz_ = rate_hz;
  if (!started_) return;
  Run run{0, frame_count, rate_hz, end_time};
  // The frames before the start are not the render's.
  const size_t early = FramesBefore(run, start_);
  frames += 2 * early;
  run.count -= early;
  if (run.count == 0) return;
  if (end_known_) {
    GiveFrames(frames, FramesBefore(run, end_));
    return;
  }
  run.first = frames_.size() / 2;
  frames_.insert(frames_.end(), frames, frames + 2 * run.count);
  runs_.push_back(run);
}

}  // namespace poemplay
