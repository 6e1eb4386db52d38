#include "host/common/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/common/leftovers.h"
#include "host/common/status.h"
#include "pc/machine.h"

namespace host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");
// The wake pipe: made once, kept for the process.
int g_wake_read_fd = -1;
int g_wake_write_fd = -1;
struct sigaction g_previous[std::size(kSignals)];
struct sigaction g_previous_xfsz;
struct sigaction g_previous_pipe;

void MakeWakePipe() {
  if (g_wake_read_fd >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wake_read_fd = fds[0];
    g_wake_write_fd = fds[1];
  }
}

void Note(int signal_number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal_number);
  if (g_wake_write_fd >= 0) {
    const int saved_errno = errno;
    const char byte = 1;
    // A full pipe is awake already.
    [[maybe_unused]] const ssize_t written = write(g_wake_write_fd, &byte, 1);
    errno = saved_errno;
  }
}

void OnSignal(int signal_number) {
  if (g_signal.load(std::memory_order_acquire) != 0) {
    // A second signal: the user will not wait. End at once, leaving
    // nothing of the run behind.
    Leftovers::UndoAll();
    _exit(exit_code::ForSignal(signal_number));
  }
  Note(signal_number);
}

}  // namespace

StopSignals::StopSignals() {
  MakeWakePipe();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  // A file past the size limit (ulimit -f) and a reader that went away are
  // write errors the program reports and cleans up after, not deaths.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_previous_xfsz);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
}

int StopSignals::signal_number() {
  return g_signal.load(std::memory_order_acquire);
}

const std::atomic<int>& StopSignals::request() {
  return g_signal;
}

int StopSignals::exit_code() {
  const int number = signal_number();
  return number == 0 ? 0 : exit_code::ForSignal(number);
}

int StopSignals::wake_fd() {
  MakeWakePipe();
  return g_wake_read_fd;
}

void StopSignals::Request(int signal_number) {
  MakeWakePipe();
  Note(signal_number);
}

void StopSignals::Clear() {
  g_signal.store(0);
  if (g_wake_read_fd < 0) return;
  char drain[64];
  while (read(g_wake_read_fd, drain, sizeof drain) > 0) {
  }
}

MachineStopper::MachineStopper(pc::Machine& machine, std::function<void(int)> on_stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  quit_read_fd_ = fds[0];
  quit_write_fd_ = fds[1];
  const int wake = StopSignals::wake_fd();
  watcher_ = std::jthread([&machine, on_stop = std::move(on_stop), wake, quit = quit_read_fd_] {
    pollfd fds_to_watch[2] = {{quit, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      const int ready = poll(fds_to_watch, wake >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds_to_watch[0].revents != 0) return;
      if (fds_to_watch[1].revents != 0) {
        const int code = StopSignals::exit_code();
        if (code == 0) {
          // Woken by a request that was cleared meanwhile: wait on.
          StopSignals::Clear();
          continue;
        }
        machine.RequestStop(code);
        if (on_stop) on_stop(code);
        return;
      }
    }
  });
}

MachineStopper::~MachineStopper() {
  if (quit_write_fd_ >= 0) close(quit_write_fd_);  // ends the watcher's poll
  if (watcher_.joinable()) watcher_.join();
  if (quit_read_fd_ >= 0) close(quit_read_fd_);
}

}  // namespace host
