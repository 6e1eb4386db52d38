// The keys a front-end types into the machine: set 1 scan codes of the
// keys pressed and released on the host (the live window, later a web
// page), in the order they came. Any thread sends; the machine's CPU takes
// them into its keyboard at its next look (at the latest at the next
// retrace) and while the program waits for a key.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace pc {

class KeyInput {
 public:
  // Any thread.
  void Send(std::span<const uint8_t> codes) {
    if (codes.empty()) return;
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      codes_.insert(codes_.end(), codes.begin(), codes.end());
      pending_.store(true, std::memory_order_release);
      wake = wake_;
    }
    if (wake) wake();
  }
  // The machine's thread: whether anything waits (a cheap look).
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  // The machine's thread: appends what waits to `codes`.
  void Take(std::vector<uint8_t>& codes) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes.insert(codes.end(), codes_.begin(), codes_.end());
    codes_.clear();
    pending_.store(false, std::memory_order_release);
  }
  // Called (on the sending thread) after every Send: the machine ends a
  // wait for the host with it.
  void SetWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> codes_;
  std::atomic<bool> pending_{false};
  std::function<void()> wake_;
};

}  // namespace pc
