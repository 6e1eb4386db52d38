// A render that the caller pulls: the module renders on a thread of its own
// (its machine's CPU) into a bounded buffer, ahead of the caller by at most
// the buffer, and Read hands the frames on in order. The render waits while
// the buffer is full, so a caller that stops reading costs nothing but the
// buffer.
//
// A stream may start at any frame of the render: it renders from power-on
// with the frames before that one held back, which the deterministic machine
// makes the same frames that a stream from the start gives there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/poemplay/module.h"
#include "lib/poemplay/render.h"

namespace poemplay {

class Stream {
 public:
  // Starts rendering `module` (which must be playable) as `settings` say;
  // `stereo`: a resampled mono render comes as stereo, each sample twice.
  // The first frame handed on is frame `from_frame` of the render.
  Stream(std::shared_ptr<const Prepared> module, const Settings& settings, bool stereo,
         uint64_t from_frame = 0);
  // Stops the render and waits for its thread.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The format of the frames handed on.
  const SoundFormat& format() const { return format_; }
  // Up to `frames` frames into `buffer` (room for that many), waiting for
  // them: fewer only where the render ends or failed.
  size_t Read(void* buffer, size_t frames);
  // After a short Read: the render is over, and how it went (a failure's
  // code, the report, effects, limits, notes).
  bool ended() const;
  const Outcome& outcome() const { return outcome_; }

 private:
  class Buffer;

  std::unique_ptr<Buffer> buffer_;
  SoundFormat format_;
  Outcome outcome_;  // written by the render's thread before it marks the end
  std::thread thread_;
};

}  // namespace poemplay
