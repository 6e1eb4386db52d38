#include "host/common/pacer.h"

namespace host {

void WallClockPacer::Pace(pc::Subticks time) {
  if (interrupted_.load(std::memory_order_acquire)) return;
  const auto now = std::chrono::steady_clock::now();
  if (!anchored_ || time < virtual_anchor_) {
    anchored_ = true;
    wall_anchor_ = now;
    virtual_anchor_ = time;
    return;
  }
  const double virtual_s = double(time - virtual_anchor_) / double(pc::kSubticksPerSecond);
  const double wall_s = std::chrono::duration<double>(now - wall_anchor_).count();
  const double ahead_s = virtual_s - wall_s;
  if (ahead_s > kEarliestWait_s) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(ahead_s),
                   [this] { return interrupted_.load(std::memory_order_acquire); });
  } else if (ahead_s < -kFallenBehind_s) {
    wall_anchor_ = now;
    virtual_anchor_ = time;
  }
}

void WallClockPacer::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

}  // namespace host
