// 8042 keyboard controller with its keyboard (ports 60h and 64h): the bytes
// the keyboard sends (set 1 scan codes: the make code on a press, make | 80h
// on a release, E0h before an extended key) reach the output buffer one at
// a time, each raising IRQ 1; a read of port 60h empties the buffer and lets
// the next byte in at once. The keyboard holds what it has not sent yet (up
// to kBufferedCodes bytes; more are lost, as on a keyboard whose buffer is
// full). A byte sent for a later time waits for it as a timed event; one that
// is due goes into a free output buffer at once, so that keys from the host
// never arm a timed event while the machine serves its own.
//
// Commands: to the controller on port 64h (20h/60h read and write its
// command byte, AAh and ABh self tests, ADh/AEh keyboard off and on), to the
// keyboard on port 60h (each answered with FAh; FFh reset also with AAh,
// EEh echo with EEh, F2h identify with ABh 83h). Bit 0 of the command byte
// lets the controller raise IRQ 1.
#pragma once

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
  // Nothing is on its way to the program: no byte held, the buffer empty.
  bool idle() const { return held_.empty() && !output_full_; }
  uint64_t lost_codes() const { return lost_; }

 private:
  struct Held {
    uint8_t code;
    Subticks time;
  };
  // A byte the controller or the keyboard answers with, ahead of keys.
  void Answer(uint8_t code);
  // The next byte into a free output buffer, when its time has come.
  void MoveIn();
  // The keyboard is on (command AEh, and bit 4 of the command byte clear).
  bool Sending() const { return enabled_ && (command_byte_ & 0x10) == 0; }
  void KeyboardCommand(uint8_t value);

  Wiring wiring_;
  std::deque<Held> held_;
  uint8_t output_ = 0;
  bool output_full_ = false;
  uint8_t command_byte_ = 0;
  bool command_byte_next_ = false;       // the next 60h write is the command byte
  bool keyboard_argument_next_ = false;  // the next 60h write is a command's argument
  bool last_write_command_ = false;
  bool enabled_ = true;
  uint64_t lost_ = 0;
};

}  // namespace pc
