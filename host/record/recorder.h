// The headless front-end's sink for pictures and sound: paces the machine by
// the wall clock (unless fast), takes the requested screenshots, writes every
// frame when asked, and records the sound into a WAV file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/common/options.h"
#include "host/common/output_file.h"
#include "host/common/pacer.h"
#include "host/common/status.h"
#include "host/media/wav_writer.h"
#include "host/record/frames_writer.h"
#include "pc/device.h"

namespace host {

// Screenshot size: 1600 x 1200 (4:3). A 320 x 400 frame is enlarged 5 x 3,
// every pixel exact; a 720 x 400 text frame is scaled sharp (SharpScaler).
inline constexpr int kShotScaleX = 5;
inline constexpr int kShotScaleY = 3;
inline constexpr int kShotWidth = pc::Frame::kGraphicsWidth * kShotScaleX;
inline constexpr int kShotHeight = pc::Frame::kHeight * kShotScaleY;

// A frame's picture (`width` x `height`) as a screenshot.
std::vector<uint8_t> ScreenshotPicture(const std::vector<uint8_t>& rgb, int width, int height);

struct RecorderSettings {
  bool paced = true;
  std::vector<Screenshot> screenshots;
  std::string frames_dir;  // empty: no frames
  std::string wav_path;    // empty: no sound file
  bool force = false;
};

class Recorder : public pc::FrameSink, public pc::AudioSink {
 public:
  // `pit_divisor` tells the PIT's counter 0 divisor at the moment it is called.
  Recorder(RecorderSettings settings, std::function<uint32_t()> pit_divisor);
  ~Recorder() override;

  // Opens what is written while the machine runs.
  Status Start();
  bool WantsFrame(pc::Subticks time) override;
  void OnFrame(const pc::Frame& frame) override;
  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;
  // Completes the outputs and puts them in place: screenshots, frames and
  // the WAV file appear only now. Screenshots asked for after the end of the
  // run get `last_frame` (the screen as the run left it). On failure nothing
  // new is left.
  // The end, in two steps: everything completed under temporary names ...
  Status Complete(const pc::Frame& last_frame);
  // ... and put in place.
  Status Commit();
  // Removes whatever was started; nothing of it appears.
  void Abort();
  // Any thread: ends a wait of the pacing at once (for a stop).
  void Interrupt() { pacer_.Interrupt(); }
  // Called once (on the machine's thread) when an output fails during the
  // run, so that the front-end can end the run there.
  void SetFailureHandler(std::function<void(const Status&)> handler) {
    on_failure_ = std::move(handler);
  }
  // Remarks for the user (not errors), one per line.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  enum class SoundKind { kNone, kLevel8, kStereo16 };
  Status TakeShot(const Screenshot& shot, const pc::Frame& frame);
  void FlushSound();
  void Failed();

  RecorderSettings settings_;
  std::function<uint32_t()> pit_divisor_;
  std::vector<bool> shot_done_;
  std::vector<std::string> notes_;
  Status failure_;
  // Pictures waiting for the end of the run.
  std::vector<std::unique_ptr<OutputFile>> shots_;
  FramesWriter frames_;
  // Sound.
  WavWriter wav_;
  bool wav_open_ = false;
  SoundKind kind_ = SoundKind::kNone;
  uint32_t rate_hz_ = 0;
  uint64_t ignored_runs_ = 0;
  // Virtual time at which the last run of card frames ended, once there was
  // one: a later run that starts after it (the card was held in reset
  // meanwhile) is preceded by the silence the gap lasted.
  bool stereo_started_ = false;
  pc::Subticks stereo_end_ = 0;
  std::vector<uint8_t> pending_;
  WallClockPacer pacer_;
  std::function<void(const Status&)> on_failure_;
};

}  // namespace host
