// Keeps a machine's virtual time in step with the wall clock, for the runs
// that have no sound device to follow: at each frame the machine's thread
// waits until the wall clock has caught up with the frame's virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pc/device.h"

namespace host {

class WallClockPacer {
 public:
  // Waits (on the machine's thread) while virtual time `time` is ahead of
  // the wall clock since the first call; returns at once after Interrupt().
  // When the machine has fallen far behind (it waited for console input, or
  // the host was slow) it carries on from there instead of racing to catch
  // up.
  void Pace(pc::Subticks time);
  // The next Pace starts afresh (virtual time stood still meanwhile).
  void Restart() { anchored_ = false; }
  // Any thread: ends the current wait and every later one.
  void Interrupt();

 private:
  static constexpr double kEarliestWait_s = 0.001;
  static constexpr double kFallenBehind_s = 0.25;

  bool anchored_ = false;
  std::chrono::steady_clock::time_point wall_anchor_;
  pc::Subticks virtual_anchor_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace host
