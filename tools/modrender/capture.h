// The card's sound as the machine delivers it, held back until the song
// position shows that it belongs to the render (a tick that does not end the
// render has passed), so the render ends exactly at the first tick of the
// pass that is not wanted, whatever order the card delivers its sound in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/device.h"

namespace modrender {

struct CardSample {
  pc::Subticks time;
  int16_t left;  // the 8-bit level for the Sound Blaster
  int16_t right;
};

// Where the samples that belong to the render go, in time order.
class SampleConsumer {
 public:
  virtual ~SampleConsumer() = default;
  virtual void Take(const CardSample* samples, size_t count) = 0;
};

class SoundCapture : public pc::AudioSink {
 public:
  explicit SoundCapture(SampleConsumer* consumer) : consumer_(consumer) {}

  // The render starts at `time`: nothing before it belongs to it.
  void SetStart(pc::Subticks time);
  // Everything before `time` belongs to the render.
  void Commit(pc::Subticks time);
  // The render ends at `time`: what came before goes to the consumer, what
  // comes later is dropped.
  void SetEnd(pc::Subticks time);
  // The rate the card's frames came at (0 before any came).
  uint32_t stereo_rate_hz() const { return stereo_rate_hz_; }

  void OnLevel8(pc::Subticks time, uint8_t level) override;
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;

 private:
  void Accept(const CardSample& sample);

  SampleConsumer* consumer_;
  bool started_ = false;
  pc::Subticks start_ = 0;
  bool end_known_ = false;
  pc::Subticks end_ = 0;
  std::vector<CardSample> pending_;
  size_t head_ = 0;
  uint32_t stereo_rate_hz_ = 0;
};

}  // namespace modrender
