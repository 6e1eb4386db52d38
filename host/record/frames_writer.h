// Every frame of a run as a numbered PNG file (--frames), written without
// holding the machine up: a frame like the one before it takes that one's
// encoding again, the others are encoded on helper threads (the cores the
// run has to spare), and the files are written in the frames' order by
// whichever helper has the next one ready. The bytes of each file are those
// the encoder gives one frame on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/output_file.h"
#include "host/common/status.h"
#include "pc/device.h"

namespace host {

class FramesWriter {
 public:
  // `helpers` threads encode and write (0: one fewer than the CPUs this
  // process may run on, at least one).
  explicit FramesWriter(int helpers = 0);
  // Drops whatever was started (Abort).
  ~FramesWriter();
  FramesWriter(const FramesWriter&) = delete;
  FramesWriter& operator=(const FramesWriter&) = delete;

  // Checks `dir` and makes the hidden folder (FramesFolder::Open); the
  // helpers start.
  Status Open(const std::string& dir, bool force);
  // The run's next frame (on the thread that runs the machine). While many
  // frames are still to be encoded it encodes one itself before it goes on.
  // Does nothing once writing has failed.
  void Add(const pc::Frame& frame);
  // The first failure of the writing so far, or ok (any thread).
  Status failure() const;
  // Waits until every frame added is written (encoding meanwhile): the
  // first failure, or ok.
  Status Finish();
  // Puts the folder's frames in place (FramesFolder::Commit).
  Status Commit();
  // Stops the helpers and removes the hidden folder; nothing appears. From
  // any thread: an Add or Finish under way on another one ends first.
  void Abort();

 private:
  // One picture and the frames in a row that show it.
  struct Picture {
    uint64_t first = 0;  // the number of the first frame that shows it
    uint64_t count = 1;  // frames that show it (grows while it is the newest)
    uint64_t written = 0;
    int width = 0;
    int height = 0;
    bool taken = false;  // a helper encodes it, or has
    bool encoded = false;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> png;
  };

  // A picture's memory, kept for the next one.
  struct Buffers {
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> png;
  };

  void Serve();
  // Under the lock, let go meanwhile: encodes the oldest picture no one has
  // taken; false when there is none.
  bool EncodeOne(std::unique_lock<std::mutex>& lock);
  // Under the lock: the oldest picture that no helper has taken, or null.
  Picture* NextToEncode();
  // Under the lock: whether the oldest picture has a frame to write now.
  bool CanWrite() const;
  // Writes the frames that are ready, in order, with the lock let go
  // meanwhile; for one helper at a time.
  void WriteReady(std::unique_lock<std::mutex>& lock);
  Status WriteFile(uint64_t number, const std::vector<uint8_t>& png) const;
  // How messages name frame `number`.
  std::string FrameName(uint64_t number) const;
  Status FinishWriting();
  void Fail(Status status);
  void StopHelpers();

  const int helper_count_;
  std::string dir_;
  FramesFolder folder_;
  uint64_t frames_added_ = 0;
  // The newest picture's pixels, for the machine's thread to compare the
  // next frame with (the helpers only read them).
  Picture* newest_ = nullptr;

  // One call at a time: a front-end that gives up on the machine's thread
  // may Abort from another while Add runs there.
  std::mutex calls_;
  mutable std::mutex mutex_;
  std::condition_variable work_;                   // for the helpers
  std::condition_variable room_;                   // for Add and Finish
  std::deque<std::unique_ptr<Picture>> pictures_;  // not yet all written, oldest first
  std::vector<Buffers> spare_;                     // to reuse
  bool writing_ = false;                           // a helper writes files
  bool closing_ = false;                           // no more frames come
  bool stopping_ = false;
  Status failure_;
  std::vector<std::thread> threads_;
};

}  // namespace host
