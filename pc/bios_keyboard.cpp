// The BIOS's keyboard: its INT 09h handler, which turns the scan codes of
// the keyboard controller into the 16-word key buffer of the BIOS data area
// (shift states, Ctrl, Alt, the locks, extended keys and Alt with keypad
// numbers as an AT BIOS has them), and INT 16h's read (AH = 00h, waiting
// for a key) and peek (AH = 01h). The BIOS's console work takes no virtual
// time: only the wait for a key does.
#include <algorithm>

#include "pc/bios_data.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrlDown = 0x04;
constexpr uint8_t kAltDown = 0x08;
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kInsert = 0x80;
constexpr uint8_t kAfterE0 = 0x02;  // keyboard status byte 96h
constexpr uint8_t kAfterE1 = 0x01;

// What a key gives: normal, with Shift, with Ctrl, with Alt (scan << 8 |
// ASCII); 0 stores nothing.
struct KeyWords {
  uint16_t normal, shift, ctrl, alt;
};

// By make code 00h..58h, US layout. Keypad keys (47h..53h) are given for
// NumLock off; Shift or NumLock gives their digits (kKeypadDigits).
constexpr KeyWords kKeys[0x59] = {
    {0, 0, 0, 0},                      // 00
    {0x011B, 0x011B, 0x011B, 0x0100},  // 01 Esc
    {0x0231, 0x0221, 0, 0x7800},       // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900},  // 03 2 @
    {0x0433, 0x0423, 0, 0x7A00},       // 04 3 #
    {0x0534, 0x0524, 0, 0x7B00},       // 05 4 $
    {0x0635, 0x0625, 0, 0x7C00},       // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00},  // 07 6 ^
    {0x0837, 0x0826, 0, 0x7E00},       // 08 7 &
    {0x0938, 0x092A, 0, 0x7F00},       // 09 8 *
    {0x0A39, 0x0A28, 0, 0x8000},       // 0A 9 (
    {0x0B30, 0x0B29, 0, 0x8100},       // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},  // 0C - _
    {0x0D3D, 0x0D2B, 0, 0x8300},       // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000},  // 10 q
    {0x1177, 0x1157, 0x1117, 0x1100},  // 11 w
    {0x1265, 0x1245, 0x1205, 0x1200},  // 12 e
    {0x1372, 0x1352, 0x1312, 0x1300},  // 13 r
    {0x1474, 0x1454, 0x1414, 0x1400},  // 14 t
    {0x1579, 0x1559, 0x1519, 0x1500},  // 15 y
    {0x1675, 0x1655, 0x1615, 0x1600},  // 16 u
    {0x1769, 0x1749, 0x1709, 0x1700},  // 17 i
    {0x186F, 0x184F, 0x180F, 0x1800},  // 18 o
    {0x1970, 0x1950, 0x1910, 0x1900},  // 19 p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},  // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},  // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // 1C Enter
    {0, 0, 0, 0},                      // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},  // 1E a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},  // 1F s
    {0x2064, 0x2044, 0x2004, 0x2000},  // 20 d
    {0x2166, 0x2146, 0x2106, 0x2100},  // 21 f
    {0x2267, 0x2247, 0x2207, 0x2200},  // 22 g
    {0x2368, 0x2348, 0x2308, 0x2300},  // 23 h
    {0x246A, 0x244A, 0x240A, 0x2400},  // 24 j
    {0x256B, 0x254B, 0x250B, 0x2500},  // 25 k
    {0x266C, 0x264C, 0x260C, 0x2600},  // 26 l
    {0x273B, 0x273A, 0, 0x2700},       // 27 ; :
    {0x2827, 0x2822, 0, 0x2800},       // 28 ' "
    {0x2960, 0x297E, 0, 0x2900},       // 29 ` ~
    {0, 0, 0, 0},                      // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},  // 2B \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},  // 2C z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},  // 2D x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},  // 2E c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},  // 2F v
    {0x3062, 0x3042, 0x3002, 0x3000},  // 30 b
    {0x316E, 0x314E, 0x310E, 0x3100},  // 31 n
    {0x326D, 0x324D, 0x320D, 0x3200},  // 32 m
    {0x332C, 0x333C, 0, 0x3300},       // 33 , <
    {0x342E, 0x343E, 0, 0x3400},       // 34 . >
    {0x352F, 0x353F, 0, 0x3500},       // 35 / ?
    {0, 0, 0, 0},                      // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x3700},  // 37 keypad *
    {0, 0, 0, 0},                      // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920},  // 39 Space
    {0, 0, 0, 0},                      // 3A CapsLock
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // 3B F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // 3C F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // 3D F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // 3E F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // 3F F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // 40 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // 41 F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // 42 F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // 43 F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // 44 F10
    {0, 0, 0, 0},                      // 45 NumLock
    {0, 0, 0, 0},                      // 46 ScrollLock
    {0x4700, 0x4737, 0x7700, 0},       // 47 keypad 7 Home
    {0x4800, 0x4838, 0x8D00, 0},       // 48 keypad 8 Up
    {0x4900, 0x4939, 0x8400, 0},       // 49 keypad 9 PgUp
    {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},  // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0},       // 4B keypad 4 Left
    {0x4C00, 0x4C35, 0x8F00, 0},       // 4C keypad 5
    {0x4D00, 0x4D36, 0x7400, 0},       // 4D keypad 6 Right
    {0x4E2B, 0x4E2B, 0x9000, 0x4E00},  // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0},       // 4F keypad 1 End
    {0x5000, 0x5032, 0x9100, 0},       // 50 keypad 2 Down
    {0x5100, 0x5133, 0x7600, 0},       // 51 keypad 3 PgDn
    {0x5200, 0x5230, 0x9200, 0},       // 52 keypad 0 Ins
    {0x5300, 0x532E, 0x9300, 0},       // 53 keypad . Del
    {0, 0, 0, 0},                      // 54 SysRq
    {0, 0, 0, 0},                      // 55
    {0, 0, 0, 0},                      // 56
    {0x8500, 0x8700, 0x8900, 0x8B00},  // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // 58 F12
};

bool IsKeypadNumber(uint8_t make) {
  return make >= 0x47 && make <= 0x53 && make != 0x4A && make != 0x4E;
}

int KeypadDigit(uint8_t make) {
  static constexpr int8_t kDigits[] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0, -1};
  return kDigits[make - 0x47];
}

bool IsLetter(uint16_t word) {
  const uint8_t ascii = word & 0xFF;
  return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z');
}

// The key buffer's free slots (one always stays empty: head == tail is an
// empty buffer). The walk is bounded, whatever the program set its ends to.
size_t FreeKeySlots(const BiosData& bda) {
  const uint16_t head = bda.word(bios_data::kBufferHead);
  uint16_t slot = bda.word(bios_data::kBufferTail);
  size_t free = 0;
  for (int i = 0; i < 64; ++i) {
    slot = bda.NextKeySlot(slot);
    if (slot == head) return free;
    ++free;
  }
  return 0;
}

void BiosInt09() {
  if (Machine* m = Machine::Current()) m->BiosKeyboardInterrupt();
}

}  // namespace

InterruptHandler Machine::BiosKeyboardHandler() {
  return &BiosInt09;
}

void Machine::BiosKeyboardInterrupt() {
  BiosData bda(memory_.get());
  const uint8_t code = BusIn(0x60);
  uint8_t& shifts = bda.byte(bios_data::kShiftFlags);
  uint8_t& status = bda.byte(bios_data::kKeyboardStatus);
  const bool after_e0 = (status & kAfterE0) != 0;
  status &= static_cast<uint8_t>(~kAfterE0);
  auto done = [this] { BusOut(0x20, 0x20); };
  if (code == 0xE0) {
    status |= kAfterE0;
    return done();
  }
  // Pause (E1h 1Dh 45h E1h 9Dh C5h): its codes are passed over.
  if (pause_codes_left_ > 0) {
    if (--pause_codes_left_ == 0) status &= static_cast<uint8_t>(~kAfterE1);
    return done();
  }
  if (code == 0xE1) {
    status |= kAfterE1;
    pause_codes_left_ = 5;
    return done();
  }
  const bool release = (code & 0x80) != 0;
  const uint8_t make = code & 0x7F;
  // The shift keys and the locks. E0h 2Ah and E0h 36h are the shifts the
  // keyboard sends around the grey keys: not keys of their own.
  auto set = [&shifts, release](uint8_t bit) {
    shifts = static_cast<uint8_t>(release ? shifts & ~bit : shifts | bit);
  };
  switch (make) {
    case 0x2A:
    case 0x36:
      if (!after_e0) set(make == 0x2A ? kLeftShift : kRightShift);
      return done();
    case 0x1D:
      set(kCtrlDown);
      return done();
    case 0x38:
      set(kAltDown);
      if (release) {
        // Alt let go after a number on the keypad: that character.
        const uint8_t number = bda.byte(bios_data::kAltNumber);
        bda.byte(bios_data::kAltNumber) = 0;
        if (number != 0) StoreKey(number);
      }
      return done();
    case 0x3A:
    case 0x45:
    case 0x46:
      if (!release && !after_e0) {
        shifts ^= make == 0x3A ? kCapsLock : make == 0x45 ? kNumLock : kScrollLock;
      }
      return done();
    default:
      break;
  }
  if (release || make >= 0x59) return done();
  const bool shift = (shifts & (kLeftShift | kRightShift)) != 0;
  const bool ctrl = (shifts & kCtrlDown) != 0;
  const bool alt = (shifts & kAltDown) != 0;
  uint16_t word = 0;
  if (after_e0) {
    // The grey keys: Enter and / of the keypad, the cursor block.
    if (make == 0x1C) {
      word = alt ? 0xA600 : ctrl ? 0xE00A : 0xE00D;
    } else if (make == 0x35) {
      word = alt ? 0xA400 : ctrl ? 0x9500 : 0xE02F;
    } else if (IsKeypadNumber(make)) {
      if (make == 0x52) shifts ^= kInsert;
      word = alt ? static_cast<uint16_t>((make + 0x50) << 8)
                 : static_cast<uint16_t>((ctrl ? kKeys[make].ctrl : kKeys[make].normal) | 0xE0);
    }
  } else if (alt && IsKeypadNumber(make) && KeypadDigit(make) >= 0) {
    // Alt and a number on the keypad: a character by its decimal number.
    uint8_t& number = bda.byte(bios_data::kAltNumber);
    number = static_cast<uint8_t>(number * 10 + KeypadDigit(make));
    return done();
  } else {
    const KeyWords& key = kKeys[make];
    if (alt) {
      word = key.alt;
    } else if (ctrl) {
      word = key.ctrl;
    } else if (IsKeypadNumber(make)) {
      // Shift or NumLock (not both) gives the digit; else the key is a
      // cursor key, and Ins turns insert mode over.
      const bool digit = shift != ((shifts & kNumLock) != 0);
      if (make == 0x52 && !digit) shifts ^= kInsert;
      word = digit ? key.shift : key.normal;
    } else {
      word = shift ? key.shift : key.normal;
      if ((shifts & kCapsLock) && IsLetter(key.normal)) word = shift ? key.normal : key.shift;
    }
  }
  if (word != 0) StoreKey(word);
  done();
}

void Machine::StoreKey(uint16_t word) {
  BiosData bda(memory_.get());
  const uint16_t tail = bda.word(bios_data::kBufferTail);
  const uint16_t next = bda.NextKeySlot(tail);
  if (next == bda.word(bios_data::kBufferHead)) {
    ++keys_dropped_;  // full: the BIOS beeps and drops the key
    return;
  }
  bda.set_word(tail, word);
  bda.set_word(bios_data::kBufferTail, next);
}

bool Machine::BiosPeekKey(uint16_t& key) {
  TakeHostKeys();
  BiosData bda(memory_.get());
  for (;;) {
    const uint16_t head = bda.word(bios_data::kBufferHead);
    if (head == bda.word(bios_data::kBufferTail)) return false;
    uint16_t word = bda.word(head);
    // As the functions of the 84-key keyboard give them: the grey keys as
    // their keypad twins, keys that keyboard lacks (F11, F12 and other
    // codes from 85h on) taken out of the buffer.
    const uint8_t scan = word >> 8;
    const uint8_t ascii = word & 0xFF;
    if (scan == 0xE0) {
      word = static_cast<uint16_t>((ascii == 0x2F ? 0x3500 : 0x1C00) | ascii);
    } else if (ascii == 0xE0 && scan != 0) {
      word = static_cast<uint16_t>(scan << 8);
    }
    if ((word >> 8) >= 0x85) {
      bda.set_word(bios_data::kBufferHead, bda.NextKeySlot(head));
      continue;
    }
    key = word;
    return true;
  }
}

uint16_t Machine::BiosReadKey(bool& ended) {
  ended = false;
  uint16_t key = 0;
  if (!BiosPeekKey(key)) {
    WaitForKey(ended);
    if (ended || !BiosPeekKey(key)) return 0;
  }
  BiosData bda(memory_.get());
  bda.set_word(bios_data::kBufferHead, bda.NextKeySlot(bda.word(bios_data::kBufferHead)));
  return key;
}

void Machine::TakeHostKeys() {
  if (!key_input_.pending()) return;
  // The host's keys wait on its side until those before them have reached
  // the key buffer, then come as many as the keyboard holds and the buffer
  // has free slots for (each press may store a key): a burst loses none.
  if (!keyboard_->idle()) return;
  host_codes_.clear();
  key_input_.Take(host_codes_, KeyboardController::kBufferedCodes,
                  FreeKeySlots(BiosData(memory_.get())));
  for (uint8_t code : host_codes_) keyboard_->Send(code, now_);
  UpdateSchedule();
}

void Machine::WaitForKey(bool& ended) {
  struct Observed {
    const std::function<void(bool)>& observer;
    explicit Observed(const std::function<void(bool)>& o) : observer(o) {
      if (observer) observer(true);
    }
    ~Observed() {
      if (observer) observer(false);
    }
  } observed(input_wait_observer_);
  const Subticks wait_start = now_;
  uint16_t key = 0;
  for (;;) {
    if (stop_requested()) EndOnRequest();
    if (BiosPeekKey(key)) return;
    if (!keyboard_->idle()) {
      // Keys on their way: the interrupt due now, else time runs until the
      // next byte arrives (or, while nobody reads the keyboard, a frame).
      WaitUntil(now_);
      if (!keyboard_->idle()) {
        const Subticks next = keyboard_->next_event();
        WaitUntil(next == kNever ? vga_.next_retrace() : std::max(now_, next));
      }
      continue;
    }
    uint8_t byte = 0;
    const Typist::Next next = typist_.Take(byte);
    if (next == Typist::Next::kByte) {
      // Typed at the pace: this long after the program began to wait.
      const Subticks at = std::max(now_, wait_start + type_pace_);
      for (uint8_t code : KeystrokeFor(byte)) keyboard_->Send(code, at);
      UpdateSchedule();
      continue;
    }
    if (next == Typist::Next::kEnded && !config_.live_keyboard) {
      ended = true;
      return;
    }
    if (config_.live_keyboard) {
      // A person at the keyboard: the clock runs on, frame by frame, for the
      // front-end to pace, and the cursor blinks.
      WaitUntil(vga_.next_retrace());
    } else {
      AwaitHost();  // virtual time stands still
    }
  }
}

}  // namespace pc
