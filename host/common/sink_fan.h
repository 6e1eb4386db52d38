// One frame sink and audio sink for the machine that hands everything on to
// several: the front-end's own (first: it may pace the run) and the
// recordings asked for beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/device.h"

namespace host {

class SinkFan : public pc::FrameSink, public pc::AudioSink {
 public:
  // Either may be null.
  void Add(pc::FrameSink* frames, pc::AudioSink* sound) {
    if (frames) frames_.push_back({frames, false});
    if (sound) sounds_.push_back(sound);
  }

  // Every sink is asked, in the order added; the frame is made when any
  // wants it and goes to those that asked for it.
  bool WantsFrame(pc::Subticks time) override {
    bool any = false;
    for (Taker& taker : frames_) {
      taker.wants = taker.sink->WantsFrame(time);
      any = any || taker.wants;
    }
    return any;
  }
  void OnFrame(const pc::Frame& frame) override {
    for (const Taker& taker : frames_) {
      if (taker.wants) taker.sink->OnFrame(frame);
    }
  }
  void OnLevel8(pc::Subticks time, uint8_t level) override {
    for (pc::AudioSink* sink : sounds_) sink->OnLevel8(time, level);
  }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override {
    for (pc::AudioSink* sink : sounds_) sink->OnStereo16(frames, frame_count, rate_hz, end_time);
  }

 private:
  struct Taker {
    pc::FrameSink* sink;
    bool wants;
  };
  std::vector<Taker> frames_;
  std::vector<pc::AudioSink*> sounds_;
};

}  // namespace host
