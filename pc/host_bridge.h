// What reaches the simulated PC from the host while it runs, and what it
// tells the host: the keys pressed on the host (KeyInput, sent from any
// thread), the bytes of the console's input typed as keystrokes at their
// pace, requests to stop (any thread), and the observer told while the
// program waits for a key that has not been typed yet.
//
// The machine's CPU looks at it: the time loop takes a stop at its next
// event and the host's keys at least once a frame; the BIOS's wait for a key
// types the console's input and, when nothing will come by itself, waits here
// for the host (virtual time standing still) until a byte, a key or a stop
// arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "pc/config.h"
#include "pc/device.h"
#include "pc/key_input.h"
#include "pc/typist.h"

namespace pc {

class HostBridge {
 public:
  // The console's input, its pace and whether a person types on the host
  // (MachineConfig's console_in, console_fd, type_pace_ms, live_keyboard).
  explicit HostBridge(const MachineConfig& config);
  ~HostBridge();
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  // ---- any thread ----
  // Where a front-end sends the keys pressed and released on the host.
  KeyInput& keys() { return keys_; }
  // Asks the running program to end with exit code `code` (see
  // Machine::RequestStop); the first request's code holds. Not from a signal
  // handler.
  void RequestStop(int code);
  bool stop_requested() const { return stop_code_.load(std::memory_order_acquire) != kNoStop; }

  // ---- the CPU's thread ----
  // The time loop's look: cheap, and a request is seen at the latest at the
  // next look after it.
  bool stop_pending() const { return stop_code_.load(std::memory_order_relaxed) != kNoStop; }
  int stop_code() const { return stop_code_.load(std::memory_order_acquire); }
  // Told when the program starts and stops waiting for a key that has not
  // been typed yet.
  void SetInputWaitObserver(std::function<void(bool waiting)> observer);
  // The observer hears of a wait for as long as one of these lives.
  class InputWait {
   public:
    explicit InputWait(const HostBridge& host) : observer_(host.input_wait_observer_) {
      if (observer_) observer_(true);
    }
    ~InputWait() {
      if (observer_) observer_(false);
    }
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;

   private:
    const std::function<void(bool)>& observer_;
  };
  // The console's input, a byte at a time.
  Typist& typist() { return typist_; }
  // How long after the program began to wait a byte of it is typed.
  Subticks type_pace() const { return type_pace_; }
  // A person types on the host's keyboard: the end of the console's input is
  // no end of input.
  bool live_keyboard() const { return live_keyboard_; }
  // Waits until the console's input may have a byte, a key came from the
  // host, or a stop was asked for.
  void AwaitHost();

 private:
  // Ends a wait in AwaitHost.
  void Wake();

  static constexpr int kNoStop = -0x7FFFFFFF - 1;
  KeyInput keys_;
  Typist typist_;
  Subticks type_pace_;
  bool live_keyboard_;
  std::atomic<int> stop_code_{kNoStop};
  int wake_read_fd_ = -1;   // a pipe that RequestStop and keys from the host
  int wake_write_fd_ = -1;  // write to, to end a wait for the host
  std::function<void(bool)> input_wait_observer_;
};

}  // namespace pc
