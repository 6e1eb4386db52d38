// Stopping a run, the same way for every front-end and tool: SIGINT, SIGTERM
// and SIGHUP set one process-wide stop request (the first signal's number
// holds) and wake whatever waits for it. A running machine sees the request
// at its next event, a console read included, and unwinds through its own
// clean-up; the run then ends with exit code 128 + the signal's number.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace pc {
class Machine;
}

namespace host {

// Installs the handlers for its lifetime and puts the previous ones back
// after. One at a time in a process. A second signal ends the process at
// once with its exit code, after undoing the run's Leftovers. SIGXFSZ and
// SIGPIPE are ignored meanwhile: the writes they would end fail instead,
// and the program reports them.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked for the stop, or 0 while none did.
  static int signal_number();
  // The same as a value a run can watch.
  static const std::atomic<int>& request();
  // The exit code of a stopped run (128 + the signal), or 0 while none.
  static int exit_code();
  // A descriptor that becomes readable once a stop is requested (and stays
  // so): for poll() beside other descriptors.
  static int wake_fd();
  // Asks for a stop as signal `signal_number` would (for the programs' own
  // reasons and for tests).
  static void Request(int signal_number);
  // Forgets a request (between the runs of one process, in tests).
  static void Clear();
};

// Hands the stop request to a machine for the length of a run: a thread of
// its own waits for the request and asks the machine to end with the stop's
// exit code; `on_stop` (if any) is called on that thread right after, for
// the front-end's own waits.
class MachineStopper {
 public:
  explicit MachineStopper(pc::Machine& machine, std::function<void(int exit_code)> on_stop = {});
  ~MachineStopper();
  MachineStopper(const MachineStopper&) = delete;
  MachineStopper& operator=(const MachineStopper&) = delete;

 private:
  int quit_read_fd_ = -1;
  int quit_write_fd_ = -1;
  std::jthread watcher_;
};

}  // namespace host
