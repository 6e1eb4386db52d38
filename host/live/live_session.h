// The machine's side of a live run: at every scanned-out frame it closes the
// sound up to that moment, paces the machine (by the sound device's ring,
// or by the wall clock when there is no sound), and posts the frame to the
// window, due when its sound is heard.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/common/pacer.h"
#include "host/live/live_frames.h"
#include "host/media/live_audio.h"
#include "pc/device.h"

namespace host {

class LiveSession : public pc::FrameSink, public pc::AudioSink {
 public:
  // `audio` may be null. `paced` false runs as fast as the host can.
  // `on_post` is called (on the machine's thread) when a frame arrives in an
  // empty mailbox.
  LiveSession(LiveAudio* audio, FrameMailbox& mailbox, bool paced, std::function<void()> on_post);

  bool WantsFrame(pc::Subticks time) override;
  void OnFrame(const pc::Frame& frame) override;
  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;
  // The program waits for a key, or goes on. Meanwhile the run is paced by
  // the wall clock even when it is fast (the cursor blinks as it should),
  // and frames are shown at once (there is no sound to wait for).
  void SetWaitingForInput(bool waiting);
  // Any thread: ends every wait of the pacing at once, for a stop.
  void Interrupt();
  // Any thread: the machine stands still at its next frame until the pause
  // ends (or the run is stopped).
  void SetPaused(bool paused);

 private:
  LiveAudio* audio_;
  FrameMailbox& mailbox_;
  bool paced_;
  std::function<void()> on_post_;
  WallClockPacer pacer_;  // when there is no sound to follow
  std::atomic<bool> interrupted_{false};
  std::mutex pause_mutex_;
  std::condition_variable pause_changed_;
  bool paused_ = false;
  bool waiting_for_input_ = false;  // the machine's thread's own
};

}  // namespace host
