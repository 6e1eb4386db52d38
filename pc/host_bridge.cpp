#include "pc/host_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "pc/costs.h"

namespace pc {

HostBridge::HostBridge(const MachineConfig& config)
    : typist_(config.console_in ? config.console_in : &std::cin, config.console_fd),
      type_pace_(Subticks{config.type_pace_ms} * cost::kMillisecond),
      live_keyboard_(config.live_keyboard) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
  }
  keys_.SetWake([this] { Wake(); });
}

HostBridge::~HostBridge() {
  keys_.SetWake(nullptr);
  if (wake_read_fd_ >= 0) close(wake_read_fd_);
  if (wake_write_fd_ >= 0) close(wake_write_fd_);
}

void HostBridge::RequestStop(int code) {
  int none = kNoStop;
  stop_code_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
  Wake();
}

void HostBridge::Wake() {
  if (wake_write_fd_ >= 0) {
    const char byte = 1;
    if (write(wake_write_fd_, &byte, 1) < 0) {
      // The pipe is full: the wait it ends is woken already.
    }
  }
}

void HostBridge::SetInputWaitObserver(std::function<void(bool)> observer) {
  input_wait_observer_ = std::move(observer);
}

void HostBridge::AwaitHost() {
  for (;;) {
    if (stop_requested() || keys_.pending()) return;
    pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {typist_.fd(), POLLIN, 0}};
    const int ready = poll(fds, typist_.fd() >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // the typist's read reports the failure
    }
    if (fds[0].revents & POLLIN) {
      char drain[16];
      while (read(wake_read_fd_, drain, sizeof drain) > 0) {
      }
      return;
    }
    if (fds[1].revents != 0) return;  // data, end of input or an error
  }
}

}  // namespace pc
