// The recordings a front-end can add to its own: the video (--video) and the
// contact sheet (--contact-sheet). The machine is given this object as its
// frame and sound sink; it hands everything on to the front-end's own sinks
// too, so the live window and the headless recorder go on as before.
#pragma once

#include <memory>
#include <string>

#include "host/common/options.h"
#include "host/record/contact_sheet.h"
#include "host/record/video_recorder.h"
#include "pc/device.h"

namespace host {

class Captures : public pc::FrameSink, public pc::AudioSink {
 public:
  explicit Captures(const Options& options);
  ~Captures() override;

  // Whether anything is to be recorded here.
  bool active() const { return video_ != nullptr || sheet_ != nullptr; }
  // Checks the outputs and starts the recordings; a failure's message names
  // the option.
  Status Start();
  // The front-end's own sinks (either may be null), called first.
  void SetInner(pc::FrameSink* frames, pc::AudioSink* sound) {
    inner_frames_ = frames;
    inner_sound_ = sound;
  }

  bool WantsFrame(pc::Subticks time) override;
  void OnFrame(const pc::Frame& frame) override;
  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;

  // Completes the recordings at the end of the run; `last_frame` is the
  // screen as the run left it, at the run's end time.
  Status Finish(const pc::Frame& last_frame);
  // Drops whatever was started.
  void Abort();

 private:
  std::unique_ptr<VideoRecorder> video_;
  std::unique_ptr<ContactSheet> sheet_;
  std::string sheet_path_;
  bool force_ = false;
  pc::FrameSink* inner_frames_ = nullptr;
  pc::AudioSink* inner_sound_ = nullptr;
  bool inner_wants_ = false;
};

}  // namespace host
