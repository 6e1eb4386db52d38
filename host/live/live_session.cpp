/*
 * Each frame passes through two calls here: WantsFrame lets the machine's thread stand still for a
 * pause or for pacing, then OnFrame gives the picture a due time and posts it to the mailbox.
 * Sound calls pass straight on when there is an audio object. Other threads reach in through
 * paused_ and interrupted_, and pause_changed_ wakes the machine's thread to look at them again.
 */
#include "host/live/live_session.h"

#include <chrono>

namespace host {

LiveSession::LiveSession(LiveAudio* audio, FrameMailbox& mailbox, bool paced,
                         std::function<void()> on_post)
    : audio_(audio), mailbox_(mailbox), paced_(paced), on_post_(std::move(on_post)) {}

void LiveSession::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    paused_ = paused;
  }
  pause_changed_.notify_all();
  if (audio_) audio_->SetPaused(paused);
}

bool LiveSession::WantsFrame(pc::Subticks time) {
  {
    std::unique_lock<std::mutex> lock(pause_mutex_);
    if (paused_) {
      pause_changed_.wait(
          lock, [this] { return !paused_ || interrupted_.load(std::memory_order_acquire); });
      // Virtual time stood still: the wall-clock pacing starts afresh.
      pacer_.Restart();
    }
  }
  if (audio_) audio_->SyncTo(time);
  // After an interrupt no pacing is begun, so the machine reaches its stop without another wait.
  if ((paced_ || waiting_for_input_) && !interrupted_.load(std::memory_order_acquire)) {
    if (audio_) {
      audio_->Pace();
    } else {
      pacer_.Pace(time);
    }
  }
  return true;
}

void LiveSession::OnFrame(const pc::Frame& frame) {
  auto due = std::chrono::steady_clock::now();
  // With a lead of 0.05 s the picture falls due 50 ms from now.
  if (audio_ && !waiting_for_input_) {
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(audio_->lead_seconds()));
  }
  if (mailbox_.Post(frame, due) && on_post_) on_post_();
}

void LiveSession::OnLevel8(pc::Subticks time, uint8_t level) {
  if (audio_) audio_->OnLevel8(time, level);
}

void LiveSession::OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                             pc::Subticks end_time) {
  if (audio_) audio_->OnStereo16(frames, frame_count, rate_hz, end_time);
}

void LiveSession::SetWaitingForInput(bool waiting) {
  waiting_for_input_ = waiting;
  if (audio_) audio_->SetWaitingForInput(waiting);
  // Pacing starts afresh at either change: a fast run was not paced before
  // the wait, and virtual time may have stood still in it.
  pacer_.Restart();
}

void LiveSession::Interrupt() {
  {
    // The flag is set under the mutex: otherwise WantsFrame could test it, miss the notification
    // and then sleep on.
    std::lock_guard<std::mutex> lock(pause_mutex_);
    interrupted_.store(true, std::memory_order_release);
  }
  pause_changed_.notify_all();
  pacer_.Interrupt();
  if (audio_) audio_->Interrupt();
}

}  // namespace host
