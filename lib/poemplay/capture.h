// The card's sound as the machine delivers it, held back until the song
// position shows that it belongs to the render (a tick that does not end the
// render has passed), so the render ends exactly at the first tick of the
// pass that is not wanted, whatever order the card delivers its sound in.
// A render of a fixed length instead takes the first samples from its start,
// as many as the length holds, and holds nothing back.
//
// The samples are kept as the card gives them, in blocks: the Sound
// Blaster's 8-bit levels with the time of each, the GUS's stereo frames with
// the time of the end of each run (a frame's own time is worked out only
// where a boundary has to be found in a run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/device.h"

namespace poemplay {

// Where the samples that belong to the render go, in time order.
class SampleConsumer {
 public:
  virtual ~SampleConsumer() = default;
  // Before the first samples (or at the end, when none came): the rate of
  // the card's stereo frames (0 for the Sound Blaster's levels) and, for a
  // render of fixed length, how many samples it has.
  virtual void Begin(uint32_t stereo_rate_hz, std::optional<uint64_t> samples) = 0;
  // Sound Blaster: 8-bit levels, 80h silence.
  virtual void TakeLevels(const uint8_t* levels, size_t count) = 0;
  // GUS: 16-bit stereo frames, left and right interleaved.
  virtual void TakeFrames(const int16_t* frames, size_t frame_count) = 0;
};

class SoundCapture : public pc::AudioSink {
 public:
  explicit SoundCapture(SampleConsumer* consumer) : consumer_(consumer) {}

  // The render starts at `time`: nothing before it belongs to it.
  void SetStart(pc::Subticks time);
  // The render lasts `duration` from its start: its first samples as far as
  // their nominal times (the start plus whole periods of the card's rate)
  // lie within it: ceil(duration / level_period) levels, or ceil(duration x
  // rate) stereo frames. Call before the start.
  void SetDuration(pc::Subticks duration, pc::Subticks level_period);
  // Everything before `time` belongs to the render.
  void Commit(pc::Subticks time);
  // The render ends at `time`: what came before goes to the consumer, what
  // comes later is dropped (a render of fixed length goes on to its length).
  void SetEnd(pc::Subticks time);
  // The play is over: tells the consumer the format if no sound came.
  void Finish();
  // The rate the card's frames came at (0 before any came).
  uint32_t stereo_rate_hz() const { return stereo_rate_hz_; }
  // The samples handed to the consumer.
  uint64_t taken() const { return taken_; }

  void OnLevel8(pc::Subticks time, uint8_t level) override;
  pc::LevelTape* level_tape() override { return &tape_; }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz,
                  pc::Subticks end_time) override;

 private:
  // A run of frames as the card delivered it: `count` frames from
  // `first` (an index into frames_), the last one period before `end`.
  struct Run {
    size_t first;
    size_t count;
    uint32_t rate_hz;
    pc::Subticks end;
  };
  // The time of the frame `back` card periods before the end of a run.
  static pc::Subticks FrameTime(const Run& run, size_t back);
  // How many of the first frames of `run` lie before `time`.
  static size_t FramesBefore(const Run& run, pc::Subticks time);

  void BeginIfNeeded(uint32_t stereo_rate_hz);
  // Lends the line the store of held levels while levels are held as they
  // come.
  void UpdateTape();
  // Hands on up to `count` samples, as far as a fixed length allows; false
  // once the length is reached.
  bool GiveLevels(const uint8_t* levels, size_t count);
  bool GiveFrames(const int16_t* frames, size_t frame_count);
  void CompactLevels();
  void CompactFrames();

  // The levels held as they come, on the line's tape: the levels before the
  // tape's count (from level_head_ on) are held; while the render holds
  // levels (it has started and not ended) the tape has the store's room.
  pc::LevelTape tape_;
  pc::Subticks start_ = 0;
  bool holding_levels_ = false;

  SampleConsumer* consumer_;
  bool begun_ = false;
  bool started_ = false;
  bool end_known_ = false;
  pc::Subticks end_ = 0;
  // A render of fixed length: its duration, and its length in samples
  // once the card's kind is known.
  bool fixed_ = false;
  pc::Subticks duration_ = 0;
  pc::Subticks level_period_ = 1;
  uint64_t length_ = UINT64_MAX;
  uint64_t taken_ = 0;
  // Held levels and their times, from level_head_ up to the tape's count
  // (room for level_room_), in the stores below.
  std::vector<uint8_t> levels_;
  std::vector<pc::Subticks> level_times_;
  size_t level_head_ = 0;
  size_t level_room_ = 0;
  // Held frames (interleaved, from frame_head_ on, in frames) and the runs
  // they came in, from run_head_ on.
  std::vector<int16_t> frames_;
  size_t frame_head_ = 0;
  std::vector<Run> runs_;
  size_t run_head_ = 0;
  uint32_t stereo_rate_hz_ = 0;
};

}  // namespace poemplay
