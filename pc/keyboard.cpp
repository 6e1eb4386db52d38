#include "pc/keyboard.h"

#include <algorithm>
#include <cstddef>
#include <utility>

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
  answers_.clear();
  held_.clear();
  held_answers_ = 0;
  output_ = 0;
  output_full_ = false;
  output_raised_irq_ = false;
  command_byte_ = kPowerOnCommandByte;
  data_for_ = DataFor::kKeyboard;
  keyboard_argument_next_ = false;
  last_write_command_ = false;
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
  if (output_full_) return;
  if (!answers_.empty()) {
    output_ = answers_.front();
    answers_.pop_front();
    output_full_ = true;
    output_raised_irq_ = false;
    return;
  }
  if (held_.empty() || !Sending()) return;
  if (held_.front().time > wiring_.clock.now_subticks()) return;
  output_ = held_.front().code;
  held_.pop_front();
  if (held_answers_ > 0) --held_answers_;
  output_full_ = true;
  output_raised_irq_ = (command_byte_ & kCommandIrq1) != 0 && wiring_.raise_irq;
  if (output_raised_irq_) wiring_.raise_irq();
}

void KeyboardController::Send(uint8_t code, Subticks time) {
  if (held_.size() - held_answers_ >= kBufferedCodes) {
    ++lost_;
    return;
  }
  if (!held_.empty()) time = std::max(time, held_.back().time);
  held_.push_back({code, time});
  MoveIn();
}

void KeyboardController::ControllerAnswer(uint8_t code) {
  answers_.push_back(code);
  MoveIn();
}

void KeyboardController::KeyboardAnswer(uint8_t code) {
  const auto at = held_.begin() + static_cast<std::ptrdiff_t>(held_answers_);
  held_.insert(at, {code, wiring_.clock.now_subticks()});
  ++held_answers_;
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
    output_raised_irq_ = false;
    MoveInOrSchedule();
  }
  return value;
}

void KeyboardController::MoveInOrSchedule() {
  MoveIn();
  // A byte sent for later is now the next event.
  if (next_event() != kNever && wiring_.schedule_changed) wiring_.schedule_changed();
}

void KeyboardController::KeyboardCommand(uint8_t value) {
  if (keyboard_argument_next_) {
    keyboard_argument_next_ = false;  // LEDs or typematic rate: taken
    KeyboardAnswer(kAck);
    return;
  }
  switch (value) {
    case 0xED:  // set the LEDs
    case 0xF3:  // set the typematic rate
      keyboard_argument_next_ = true;
      KeyboardAnswer(kAck);
      break;
    case 0xEE:  // echo
      KeyboardAnswer(0xEE);
      break;
    case 0xF2:  // identify: acknowledged, then the keyboard's two ID bytes
      KeyboardAnswer(kAck);
      KeyboardAnswer(0xAB);
      KeyboardAnswer(0x83);
      break;
    case 0xFF:  // reset: what it held is gone; acknowledged, then the self test passed
      held_.clear();
      held_answers_ = 0;
      KeyboardAnswer(kAck);
      KeyboardAnswer(0xAA);
      break;
    default:
      KeyboardAnswer(kAck);
      break;
  }
}

void KeyboardController::ControllerCommand(uint8_t value) {
  switch (value) {
    case 0x20:
      ControllerAnswer(command_byte_);
      break;
    case 0x60:
      data_for_ = DataFor::kCommandByte;
      break;
    case 0xAA:
      ControllerAnswer(0x55);
      break;
    case 0xAB:
      ControllerAnswer(0x00);
      break;
    case 0xAD:
      command_byte_ |= kKeyboardOff;
      break;
    case 0xAE:
      command_byte_ &= static_cast<uint8_t>(~kKeyboardOff);
      MoveInOrSchedule();
      break;
    case 0xD1:
      data_for_ = DataFor::kOutputPort;
      break;
    default:
      break;
  }
}

void KeyboardController::Out(uint16_t port, uint8_t value) {
  if (port == 0x64) {
    last_write_command_ = true;
    // A new command ends the wait for the data byte of the last.
    data_for_ = DataFor::kKeyboard;
    ControllerCommand(value);
    return;
  }
  last_write_command_ = false;
  const DataFor data_for = std::exchange(data_for_, DataFor::kKeyboard);
  switch (data_for) {
    case DataFor::kCommandByte:
      command_byte_ = value;
      MoveInOrSchedule();
      break;
    case DataFor::kOutputPort:
      break;
    case DataFor::kKeyboard:
      KeyboardCommand(value);
      break;
  }
}

}  // namespace pc
