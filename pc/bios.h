// The BIOS of the simulated PC, on the machine's core: its own timer and
// keyboard interrupts (INT 08h, INT 09h), the video services (INT 10h: the
// mode set, the teletype, the cursor), the wait (INT 15h, AH = 86h), the
// keyboard services (INT 16h) and the real-time clock (INT 1Ah), over the
// data area at segment 0040h.
//
// bios.cpp holds the timer tick, the mode set, the wait and the clock;
// bios_video.cpp the teletype and the cursor; bios_keyboard.cpp the keyboard
// interrupt, the key reads and the wait for a key. Its console work takes no
// virtual time: only the waits do.
#pragma once

#include <cstdint>

#include "driver/platform.h"

namespace pc {

class Core;

class Bios {
 public:
  // Leaves the data area as the BIOS does after power-on: mode 03h with the
  // cursor home, the key buffer empty, NumLock on.
  explicit Bios(Core& core);
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // INT 08h: the BIOS's own timer handler's work (count the tick, end of
  // interrupt).
  void TimerTick();
  // INT 09h: the BIOS's own keyboard handler's work: a scan code into the
  // key buffer.
  void KeyboardInterrupt();

  // INT 10h AH = 00h, 0Eh, 02h and 03h (page 0).
  void SetVideoMode(uint8_t mode);
  void Teletype(uint8_t character);
  void SetCursor(uint8_t row, uint8_t column);
  void Cursor(uint8_t& row, uint8_t& column);

  // INT 15h AH = 86h: waits `microseconds`, timed by the RTC's 1024 Hz
  // interrupt. False: the carry flag clear.
  bool Wait(uint32_t microseconds);

  // INT 16h AH = 01h: the next key (scan << 8 | ASCII) if there is one,
  // left in the buffer. AH = 00h: the next key, taken from the buffer; it
  // waits for one. `ended` when none will come (the console's input is at
  // its end and no person types: without live_keyboard).
  bool PeekKey(uint16_t& key);
  uint16_t ReadKey(bool& ended);
  // The halves of a key word.
  static uint8_t ScanOf(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
  static uint8_t AsciiOf(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

  // INT 1Ah AH = 02h and 04h, in packed BCD. False: the carry flag clear.
  bool ReadRtcTime(RtcTime& time);
  bool ReadRtcDate(RtcDate& date);

  uint32_t tick_count() const;                             // 0040:006Ch
  uint64_t keys_dropped() const { return keys_dropped_; }  // the key buffer was full
  uint64_t beeps() const { return beeps_; }

 private:
  void SetVideoData(uint8_t mode);
  // Until a key is in the buffer or none will come (see ReadKey).
  void WaitForKey(bool& ended);
  void StoreKey(uint16_t word);

  Core& core_;
  uint8_t* memory_;
  uint64_t stores_since_mode_set_ = 0;
  uint8_t pause_codes_left_ = 0;
  uint64_t keys_dropped_ = 0;
  uint64_t beeps_ = 0;
};

}  // namespace pc
