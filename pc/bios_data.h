// The BIOS data area (segment 0040h): the fields of the video and keyboard
// services, by their offsets in the segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

namespace bios_data {

inline constexpr uint16_t kSegment = 0x0040;
// Timer: ticks since midnight (a double word, counted by the BIOS's INT 08h
// handler, the DOS time of day) and the flag set when it passes midnight.
inline constexpr uint16_t kTickCount = 0x6C;
inline constexpr uint16_t kMidnightFlag = 0x70;
// Ticks in a day: the count wraps to 0 when it reaches this.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;
// Keyboard.
inline constexpr uint16_t kShiftFlags = 0x17;       // shifts, Ctrl, Alt, the locks, Insert
inline constexpr uint16_t kAltNumber = 0x19;        // number typed on the keypad with Alt
inline constexpr uint16_t kBufferHead = 0x1A;       // word: next key to read
inline constexpr uint16_t kBufferTail = 0x1C;       // word: where the next key goes
inline constexpr uint16_t kBufferFirstSlot = 0x1E;  // 16 words up to 3Dh
inline constexpr uint16_t kBufferStart = 0x80;      // word: 1Eh
inline constexpr uint16_t kBufferEnd = 0x82;        // word: 3Eh
inline constexpr uint16_t kKeyboardStatus = 0x96;   // E0h and E1h seen
inline constexpr uint16_t kKeyboardFlags = 0x97;    // the LEDs, the keyboard's answers
// Video.
inline constexpr uint16_t kVideoMode = 0x49;
inline constexpr uint16_t kColumns = 0x4A;         // word
inline constexpr uint16_t kPageSize = 0x4C;        // word, bytes
inline constexpr uint16_t kPageStart = 0x4E;       // word
inline constexpr uint16_t kCursorPosition = 0x50;  // page 0: column, row (8 pages)
inline constexpr uint16_t kCursorShape = 0x60;     // word: end line, start line
inline constexpr uint16_t kActivePage = 0x62;
inline constexpr uint16_t kCrtcPort = 0x63;  // word: 3D4h
inline constexpr uint16_t kModeControl = 0x65;
inline constexpr uint16_t kRowsLessOne = 0x84;
inline constexpr uint16_t kCharHeight = 0x85;  // word, scan lines

}  // namespace bios_data

// The data area in the machine's memory.
class BiosData {
 public:
  explicit BiosData(uint8_t* memory) : area_(memory + uint32_t{bios_data::kSegment} * 16) {}
  uint8_t& byte(uint16_t offset) { return area_[offset]; }
  uint8_t byte(uint16_t offset) const { return area_[offset]; }
  uint16_t word(uint16_t offset) const {
    return static_cast<uint16_t>(area_[offset] | area_[offset + 1] << 8);
  }
  void set_word(uint16_t offset, uint16_t value) {
    area_[offset] = static_cast<uint8_t>(value);
    area_[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint32_t dword(uint16_t offset) const {
    return uint32_t{word(offset)} | uint32_t{word(static_cast<uint16_t>(offset + 2))} << 16;
  }
  void set_dword(uint16_t offset, uint32_t value) {
    set_word(offset, static_cast<uint16_t>(value));
    set_word(static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
  }
  // The keyboard buffer's slot after `slot`, round to its start after its end.
  uint16_t NextKeySlot(uint16_t slot) const {
    const auto next = static_cast<uint16_t>(slot + 2);
    return next >= word(bios_data::kBufferEnd) ? word(bios_data::kBufferStart) : next;
  }
  // The key buffer's free slots (one always stays empty: head == tail is an
  // empty buffer). The walk is bounded, whatever the program set its ends to.
  size_t FreeKeySlots() const {
    const uint16_t head = word(bios_data::kBufferHead);
    uint16_t slot = word(bios_data::kBufferTail);
    size_t free = 0;
    for (int i = 0; i < 64; ++i) {
      slot = NextKeySlot(slot);
      if (slot == head) return free;
      ++free;
    }
    return 0;
  }

 private:
  uint8_t* area_;
};

}  // namespace pc
