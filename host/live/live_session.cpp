#include "host/live/live_session.h"

namespace host {

namespace {}  // namespace

LiveSession::LiveSession(LiveAudio* audio, FrameMailbox& mailbox, Recorder* recorder, bool paced,
                         std::function<void()> on_post)
    : audio_(audio),
      mailbox_(mailbox),
      recorder_(recorder),
      paced_(paced),
      on_post_(std::move(on_post)) {}

void LiveSession::PaceByWallClock(pc::Subticks time) {
  auto now = std::chrono::steady_clock::now();
  if (!anchored_) {
    anchored_ = true;
    wall_anchor_ = now;
    virtual_anchor_ = time;
    return;
  }
  double virtual_s = double(time - virtual_anchor_) / pc::kSubticksPerSecond;
  double wall_s = std::chrono::duration<double>(now - wall_anchor_).count();
  double ahead_s = virtual_s - wall_s;
  if (ahead_s > 0.001) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(ahead_s),
                   [this] { return interrupted_.load(std::memory_order_acquire); });
  } else if (ahead_s < -0.25) {
    // The host fell behind: carry on from here rather than race to catch up.
    wall_anchor_ = now;
    virtual_anchor_ = time;
  }
}

bool LiveSession::WantsFrame(pc::Subticks time) {
  if (audio_) audio_->SyncTo(time);
  if (paced_ && !interrupted_.load(std::memory_order_acquire)) {
    if (audio_) {
      audio_->Pace();
    } else {
      PaceByWallClock(time);
    }
  }
  recorder_wants_ = recorder_ && recorder_->WantsFrame(time);
  return true;
}

void LiveSession::OnFrame(const pc::Frame& frame) {
  auto due = std::chrono::steady_clock::now();
  if (audio_) {
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(audio_->lead_seconds()));
  }
  if (mailbox_.Post(frame, due) && on_post_) on_post_();
  if (recorder_wants_) recorder_->OnFrame(frame);
}

void LiveSession::OnLevel8(pc::Subticks time, uint8_t level) {
  if (audio_) audio_->OnLevel8(time, level);
  if (recorder_) recorder_->OnLevel8(time, level);
}

void LiveSession::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                             pc::Subticks end_time) {
  if (audio_) audio_->OnStereo16(frames, frame_count, rate_hz, end_time);
  if (recorder_) recorder_->OnStereo16(frames, frame_count, rate_hz, end_time);
}

void LiveSession::SetWaitingForInput(bool waiting) {
  if (audio_) audio_->SetWaitingForInput(waiting);
  // Virtual time stands still while the machine waits: pace afresh after.
  if (!waiting) anchored_ = false;
}

void LiveSession::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  if (audio_) audio_->Interrupt();
}

}  // namespace host
