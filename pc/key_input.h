// The keys a front-end types into the machine: set 1 scan codes of the
// keys pressed and released on the host (the live window, later a web
// page), in the order they came. Any thread sends; the machine's CPU takes
// them into its keyboard at its next look (at the latest at the next
// retrace) and while the program waits for a key, as many as the keyboard
// and the BIOS's key buffer have room for: the rest wait here, so that a
// burst loses none.
#pragma once

#include <atomic>
#include <cstddef>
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
  // The machine's thread: appends to `codes` what waits, oldest first: at
  // most `max_codes` bytes, and no more than `max_presses` presses (bytes
  // below 80h; releases and the E0h and E1h prefixes are above). The rest
  // waits here for the next take.
  void Take(std::vector<uint8_t>& codes, size_t max_codes = SIZE_MAX,
            size_t max_presses = SIZE_MAX) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    size_t presses = 0;
    for (; n < codes_.size() && n < max_codes; ++n) {
      const uint8_t code = codes_[n];
      if (code < 0x80 && ++presses > max_presses) break;
    }
    codes.insert(codes.end(), codes_.begin(), codes_.begin() + std::ptrdiff_t(n));
    codes_.erase(codes_.begin(), codes_.begin() + std::ptrdiff_t(n));
    pending_.store(!codes_.empty(), std::memory_order_release);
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
