#include "pc/machine.h"

#include <exception>
#include <iostream>
#include <thread>

namespace pc {

namespace {

// The BIOS's own handlers as the vectors hold them: they reach the BIOS of
// the machine whose CPU runs them.
void BiosInt08() {
  if (Machine* m = Machine::Current()) m->bios().TimerTick();
}

void BiosInt09() {
  if (Machine* m = Machine::Current()) m->bios().KeyboardInterrupt();
}

}  // namespace

InterruptHandler Machine::BiosTimerHandler() {
  return &BiosInt08;
}

InterruptHandler Machine::BiosKeyboardHandler() {
  return &BiosInt09;
}

Machine::Machine(MachineConfig config)
    : Core(std::move(config), this),
      bios_(*this),
      console_(bios_, Core::config().console_out ? *Core::config().console_out : std::cout),
      dos_(*this, console_) {
  SetBiosHandlers(BiosTimerHandler(), BiosKeyboardHandler());
}

Machine::~Machine() = default;

int Machine::Run(const std::function<void()>& program) {
#ifdef __EMSCRIPTEN__
  // The page has one machine, and no threads: the program runs here.
  return RunHere(program);
#else
  // The program's globals are thread_local: on a thread of its own, this
  // run's start at zero, and other machines' runs cannot reach them.
  int code = 0;
  std::exception_ptr failure;
  std::thread cpu([&] {
    try {
      code = RunHere(program);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  cpu.join();
  if (failure) std::rethrow_exception(failure);
  return code;
#endif
}

int Machine::RunHere(const std::function<void()>& program) {
  CurrentScope scope(this);
  const std::string& command = config().dos_command;
  // DOS's prompt with the command that started the program on it.
  if (!command.empty()) {
    console_.Prompt(command);
    console_.Output("\r\n");
  }
  int code = 0;
  try {
    program();
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  ProgramEnded();
  // DOS gets control back and shows its prompt again (not when the host
  // stopped the machine).
  if (!command.empty() && !stop_requested()) {
    console_.Output("\r\n");
    console_.Prompt("");
  }
  console_.Flush();
  timeline().Log(now_subticks(), timeline::ProgramEnd{code});
  return code;
}

}  // namespace pc
