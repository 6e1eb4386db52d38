#include "pc/keyboard.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint8_t kStatusOutputFull = 0x01;
constexpr uint8_t kStatusSystem = 0x04;
constexpr uint8_t kStatusCommand = 0x08;
constexpr uint8_t kStatusNotInhibited = 0x10;
constexpr uint8_t kCommandIrq1 = 0x01;
// IRQ 1 on, system flag, translation to set 1.
constexpr uint8_t kPowerOnCommandByte = 0x45;
constexpr uint8_t kAck = 0xFA;

}  // namespace

KeyboardController::KeyboardController(Wiring wiring) : wiring_(std::move(wiring)) {
  Reset();
}

void KeyboardController::Reset() {
  held_.clear();
  output_ = 0;
  output_full_ = false;
  command_byte_ = kPowerOnCommandByte;
  command_byte_next_ = false;
  keyboard_argument_next_ = false;
  last_write_command_ = false;
  enabled_ = true;
  lost_ = 0;
}

Subticks KeyboardController::next_event() const {
  if (output_full_ || held_.empty() || !Sending()) return kNever;
  return held_.front().time;
}

void KeyboardController::OnEvent() {
  MoveIn();
}

void KeyboardController::MoveIn() {
  if (output_full_ || held_.empty() || !Sending()) return;
  if (held_.front().time > wiring_.clock.now_subticks()) return;
  output_ = held_.front().code;
  held_.pop_front();
  output_full_ = true;
  if ((command_byte_ & kCommandIrq1) && wiring_.raise_irq) wiring_.raise_irq();
}

void KeyboardController::Send(uint8_t code, Subticks time) {
  if (held_.size() >= kBufferedCodes) {
    ++lost_;
    return;
  }
  if (!held_.empty()) time = std::max(time, held_.back().time);
  held_.push_back({code, time});
  MoveIn();
}

void KeyboardController::Answer(uint8_t code) {
  held_.push_front({code, wiring_.clock.now_subticks()});
  MoveIn();
}

uint8_t KeyboardController::In(uint16_t port) {
  if (port == 0x64) {
    return static_cast<uint8_t>((output_full_ ? kStatusOutputFull : 0) | kStatusSystem |
                                (last_write_command_ ? kStatusCommand : 0) | kStatusNotInhibited);
  }
  const uint8_t value = output_;
  if (output_full_) {
    output_full_ = false;
    MoveIn();
    // A byte sent for later is now the next event.
    if (!output_full_ && !held_.empty() && wiring_.schedule_changed) wiring_.schedule_changed();
  }
  return value;
}

void KeyboardController::KeyboardCommand(uint8_t value) {
  if (keyboard_argument_next_) {
    keyboard_argument_next_ = false;  // LEDs or typematic rate: taken
    Answer(kAck);
    return;
  }
  switch (value) {
    case 0xED:  // set the LEDs
    case 0xF3:  // set the typematic rate
      keyboard_argument_next_ = true;
      Answer(kAck);
      break;
    case 0xEE:  // echo
      Answer(0xEE);
      break;
    case 0xF2:  // identify: answers come in the order sent
      Answer(0x83);
      Answer(0xAB);
      Answer(kAck);
      break;
    case 0xFF:  // reset: acknowledged, then the self test passed
      held_.clear();
      Answer(0xAA);
      Answer(kAck);
      break;
    default:
      Answer(kAck);
      break;
  }
}

void KeyboardController::Out(uint16_t port, uint8_t value) {
  if (port == 0x60) {
    last_write_command_ = false;
    if (command_byte_next_) {
      command_byte_next_ = false;
      command_byte_ = value;
      MoveIn();
      return;
    }
    KeyboardCommand(value);
    return;
  }
  last_write_command_ = true;
  switch (value) {
    case 0x20:
      Answer(command_byte_);
      break;
    case 0x60:
      command_byte_next_ = true;
      break;
    case 0xAA:
      Answer(0x55);
      break;
    case 0xAB:
      Answer(0x00);
      break;
    case 0xAD:
      enabled_ = false;
      break;
    case 0xAE:
      enabled_ = true;
      MoveIn();
      break;
    default:
      break;
  }
}

}  // namespace pc
