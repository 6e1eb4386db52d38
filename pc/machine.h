// The simulated PC: its core (pc/core.h: the virtual clock, memory, the port
// bus with its devices, the event table and the interrupt dispatch) and the
// services on it (pc/bios.h, pc/dos_services.h, pc/console.h) that
// driver/platform.h reaches (pc/platform.cpp), put together; and how a
// program runs on it.
//
// The console is part of the machine: text goes to the text screen (and to
// the configuration's console_out), answers come from the keyboard. Keys
// reach it from the host as scan codes (keys(): the live window) and as the
// bytes of console_in typed at the configuration's pace (pc/host_bridge.h).
//
// The program runs as the machine's CPU (Run). Time moves only when the CPU
// does something that costs time (pc/costs.h); on the way the machine raises
// IRQ 0 at every PIT reload and calls the INT 08h handler synchronously, and
// scans the display out at every vertical retrace.
#pragma once

#include <functional>

#include "driver/platform.h"
#include "pc/bios.h"
#include "pc/config.h"
#include "pc/console.h"
#include "pc/core.h"
#include "pc/dos_services.h"
#include "pc/key_input.h"

namespace pc {

class Machine final : public Core {
 public:
  // Throws std::invalid_argument when CheckConfig finds `config` wrong.
  explicit Machine(MachineConfig config);
  ~Machine() override;

  // Runs `program` as the machine's CPU, on a thread started for the run
  // (in the web page, which has no threads, on this one), and waits for its
  // end; platform.h calls made inside reach this machine. The program's
  // thread_local globals (the show's records) are its own and zero at its
  // start, so machines may run at once on different threads. Returns the
  // exit code: 0 when program returns, else ExitProgram's or RunError's
  // code; an exception that leaves `program` is thrown on here.
  int Run(const std::function<void()>& program);
  // The machine whose CPU this thread is, or null.
  static Machine* Current() { return detail::current_cpu.machine; }

  Bios& bios() { return bios_; }
  DosServices& dos() { return dos_; }
  Console& console() { return console_; }

  // ---- the host's side (pc/host_bridge.h) ----
  // Asks the running program to end with exit code `code`. Safe from any
  // thread (not from a signal handler). The CPU ends at its next time
  // advance that reaches an event (a timer interrupt or a retrace; within one
  // frame, 14 ms of virtual time), or at once while it waits for a key. The
  // first request's code holds.
  void RequestStop(int code) { host().RequestStop(code); }
  bool stop_requested() const { return host().stop_requested(); }
  // Told (on the CPU thread) when the program starts and stops waiting for
  // a key that has not been typed yet. Without live_keyboard virtual time
  // stands still meanwhile until the console's input brings a byte.
  void SetInputWaitObserver(std::function<void(bool waiting)> observer) {
    host().SetInputWaitObserver(std::move(observer));
  }
  // Where a front-end sends the keys pressed and released on the host (any
  // thread).
  KeyInput& keys() { return host().keys(); }

  // The default BIOS INT 08h and INT 09h handlers, as found in the vectors
  // at power-on.
  static InterruptHandler BiosTimerHandler();
  static InterruptHandler BiosKeyboardHandler();

 private:
  // Run on the calling thread.
  int RunHere(const std::function<void()>& program);

  Bios bios_;
  Console console_;
  DosServices dos_;
};

}  // namespace pc
