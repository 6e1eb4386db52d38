// 8042 keyboard controller with its keyboard (ports 60h and 64h): the bytes
// the keyboard sends (set 1 scan codes: the make code on a press, make | 80h
// on a release, E0h before an extended key) reach the output buffer one at
// a time, each raising IRQ 1 while bit 0 of the command byte is set; a read
// of port 60h empties the buffer and lets the next byte in at once. The
// keyboard holds what it has not sent yet (up to kBufferedCodes bytes; more
// are lost, as on a keyboard whose buffer is full). A byte sent for a later
// time waits for it as a timed event; one that is due goes into a free
// output buffer at once, so that keys from the host never arm a timed event
// while the machine serves its own.
//
// Commands to the controller (port 64h): 20h reads the command byte, 60h
// writes it (the next byte at 60h), AAh and ABh are the self tests (55h,
// 00h), ADh and AEh turn the keyboard off and on (bit 4 of the command
// byte), D1h writes the output port (the next byte at 60h: taken, as the
// simulated PC has no A20 gate or reset line to drive); others are taken and
// do nothing. The controller's answers are for the program that asked, which
// polls for them: they come into the output buffer ahead of anything the
// keyboard sends, in the order asked, also while the keyboard is off, and
// raise no IRQ 1, so that the BIOS's keyboard interrupt never takes one for
// a key.
//
// Commands to the keyboard (any other byte at port 60h): each is answered
// with FAh; FFh reset then with AAh (and what the keyboard held is dropped),
// EEh echo with EEh alone, F2h identify with ABh 83h; EDh (the LEDs) and F3h
// (the typematic rate) take the next byte as their argument, answered with
// FAh too. The keyboard's answers come ahead of the keys it holds, in the
// order it gives them, and like keys they wait while the keyboard is off
// and raise IRQ 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "pc/device.h"
#include "pc/events.h"

namespace pc {

class KeyboardController : public Device, public TimedDevice {
 public:
  static constexpr size_t kBufferedCodes = 32;

  // How the machine wires the controller: its IRQ 1 line, and a call for
  // when the time of its next event changes other than in OnEvent (a read
  // of port 60h uncovers a byte sent for a later time).
  struct Wiring {
    const Clock& clock;
    std::function<void()> raise_irq;
    std::function<void()> schedule_changed;
  };

  explicit KeyboardController(Wiring wiring);
  PortRanges ports() const override { return {{0x60, 1}, {0x64, 1}}; }
  // Output buffer empty, nothing held, IRQ 1 enabled, the keyboard on.
  void Reset() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  Subticks next_event() const override;
  void OnEvent() override;

  // The keyboard sends `code`, at virtual time `time` at the earliest (and
  // after every byte sent before it).
  void Send(uint8_t code, Subticks time);
  // Nothing will reach the program by itself: no byte in the output buffer
  // that raised IRQ 1, and none that could come into it (nothing held, or
  // the keyboard off, or the buffer taken by an answer of the controller
  // that the program has not read).
  bool idle() const { return !(output_full_ && output_raised_irq_) && next_event() == kNever; }
  uint64_t lost_codes() const { return lost_; }

 private:
  struct Held {
    uint8_t code;
    Subticks time;
  };
  // What the next byte written to port 60h is.
  enum class DataFor : uint8_t {
    kKeyboard,     // a command to the keyboard, or its argument
    kCommandByte,  // after 60h
    kOutputPort,   // after D1h
  };
  // The controller's own answer to a command at 64h.
  void ControllerAnswer(uint8_t code);
  // The keyboard's answer to a command: after its earlier answers, ahead of
  // the keys it holds.
  void KeyboardAnswer(uint8_t code);
  // The next byte into a free output buffer, when its time has come.
  void MoveIn();
  // The same where the byte that could come next may have changed (the
  // buffer read, the keyboard turned on): the machine learns when a byte
  // for a later time is now the next event.
  void MoveInOrSchedule();
  // The keyboard is on: bit 4 of the command byte clear (AEh clears it, ADh
  // sets it).
  bool Sending() const { return (command_byte_ & kKeyboardOff) == 0; }
  void KeyboardCommand(uint8_t value);
  void ControllerCommand(uint8_t value);

  static constexpr uint8_t kKeyboardOff = 0x10;

  Wiring wiring_;
  // The controller's answers not in the output buffer yet, oldest first.
  std::deque<uint8_t> answers_;
  // What the keyboard has not sent yet: its answers first, then keys.
  std::deque<Held> held_;
  size_t held_answers_ = 0;  // the keyboard's answers at the front of held_
  uint8_t output_ = 0;
  bool output_full_ = false;
  bool output_raised_irq_ = false;
  uint8_t command_byte_ = 0;
  DataFor data_for_ = DataFor::kKeyboard;
  bool keyboard_argument_next_ = false;  // the keyboard takes the next byte as an argument
  bool last_write_command_ = false;
  uint64_t lost_ = 0;
};

}  // namespace pc
