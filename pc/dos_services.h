// DOS and its run-time support on the machine's core: the date and time
// (INT 21h, AH = 2Bh and 2Dh), the program's one file, its heap in
// conventional memory, and how the program ends (exit, run-time error; the
// error's report goes to the console).
#pragma once

#include <cstdint>

#include "driver/platform.h"
#include "pc/dos.h"
#include "pc/heap.h"

namespace pc {

class Console;
class Core;

// Paragraph where the heap starts (above the program's code and data).
inline constexpr uint32_t kHeapFirstParagraph = 0x1900;  // 100 KiB

class DosServices {
 public:
  // The files and the heap of the core's configuration; the clock from the
  // CMOS clock's time at power-on.
  DosServices(Core& core, Console& console);
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  // INT 21h AH = 2Bh and 2Dh: AL, 00h accepted, FFh refused.
  uint8_t SetDate(uint16_t year, uint8_t month, uint8_t day);
  uint8_t SetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths);
  DosDateTime date_time();  // simulated DOS date and time of day

  // The program's file: a failure other than a name not found is a
  // run-time error.
  bool FileOpen(const char* dos_name);
  void FileSeek(uint32_t position);
  void FileRead(uint8_t* target, uint16_t count);
  void FileReadFar(uint16_t segment, uint16_t offset, uint16_t count);
  void FileClose();

  // The heap: no memory is run-time error 203, a block it did not give 204.
  FarPtr MemAlloc(uint16_t size_bytes);
  void MemFree(FarPtr block, uint16_t size_bytes);
  uint32_t MemMaxAvail() const;

  // The program ends with `code` (INT 21h AH = 4Ch).
  [[noreturn]] void Exit(uint8_t code);
  // A run-time error: its report on the console, and the program ends.
  [[noreturn]] void RunError(uint16_t code);

  DosFiles& files() { return files_; }
  Heap& heap() { return heap_; }

 private:
  Core& core_;
  Console& console_;
  DosClock clock_;
  DosFiles files_;
  Heap heap_;
};

}  // namespace pc
