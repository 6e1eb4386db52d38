// The one door between the show and the machine it runs on.
//
// Everything the show needs from the PC, its BIOS, DOS and the run-time
// support is declared here: port I/O, interrupt vectors and the interrupt
// flag, the video, wait and clock BIOS calls, the DOS date and time, console
// text, heap blocks and far memory, the module file, a millisecond delay and
// the end of the program. The show's code includes nothing else of the
// machine. Floating point (the plasma's tables) comes from <cmath>.
//
// Addresses are real-mode: a segment and a 16-bit offset, physical address
// segment * 16 + offset (wrapping at 1 MiB). Display memory is segment A000h.
#pragma once

#include <cstdint>

// ---- I/O ports ---------------------------------------------------------
// Each access reaches the device at once, in program order, and takes the
// time of one bus cycle.
uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
void PortOutWord(uint16_t port, uint16_t value);  // one 16-bit access

// ---- Interrupts ----------------------------------------------------------
// A handler runs with interrupts disabled, must send its own end of interrupt
// (20h to port 20h) and returns like an IRET.
using InterruptHandler = void (*)();

InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// Disables interrupts and returns whether they were enabled before.
bool DisableInterrupts();
// Puts back the state that DisableInterrupts returned.
void RestoreInterrupts(bool were_enabled);

// ---- BIOS ------------------------------------------------------------------
// INT 10h, AH = 00h: set video mode (13h or 03h).
void BiosSetVideoMode(uint8_t mode);
// INT 15h, AH = 86h: wait CX:DX microseconds with interrupts running.
// Returns the carry flag (true when the BIOS refused the wait).
bool BiosWait(uint16_t cx, uint16_t dx);

struct RtcTime {
  uint8_t hours;    // CH, packed BCD
  uint8_t minutes;  // CL, packed BCD
  uint8_t seconds;  // DH, packed BCD
};
struct RtcDate {
  uint8_t century;  // CH, packed BCD
  uint8_t year;     // CL, packed BCD
  uint8_t month;    // DH, packed BCD
  uint8_t day;      // DL, packed BCD
};
// INT 1Ah, AH = 02h and 04h. Return the carry flag (true when the clock
// could not be read).
bool BiosReadRtcTime(RtcTime& time);
bool BiosReadRtcDate(RtcDate& date);

// ---- DOS ---------------------------------------------------------------------
// INT 21h, AH = 2Bh and 2Dh. Return AL: 00h accepted, FFh refused.
uint8_t DosSetDate(uint16_t year, uint8_t month, uint8_t day);
uint8_t DosSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths);

// ---- Console -----------------------------------------------------------------
void ConsoleWrite(const char* text);
void ConsoleWriteLine(const char* text);
void ConsoleFlush();
// Reads a whole number: blanks and line ends ahead of it are skipped; end of
// input reads 0. Text that is not a whole number (or does not fit in 32
// bits) ends the program with run-time error 106.
int32_t ConsoleReadInteger();
// Drops what is left of the current input line.
void ConsoleSkipLine();

// ---- Memory ------------------------------------------------------------------
struct FarPtr {
  uint16_t offset;
  uint16_t segment;
};

// A block of 1..65534 bytes from the heap, starting at a paragraph boundary
// (offset 0). Ends the program with run-time error 203 when it cannot be had.
FarPtr MemAlloc(uint16_t size_bytes);
// Releases a block taken by MemAlloc, by the same size.
void MemFree(FarPtr block, uint16_t size_bytes);
// Size of the largest block MemAlloc could give now, in bytes.
uint32_t MemMaxAvail();

uint8_t PeekByte(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
// Moves `words` 16-bit words in ascending order (REP MOVSW).
void MoveWords(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
               uint16_t target_offset, uint16_t words);
// Stores `count` copies of a byte in ascending order (REP STOSB).
void FillBytes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value);

// ---- Files -------------------------------------------------------------------
// One file open for reading at a time, named by its DOS name in the current
// directory. A failed seek, read or close ends the program with the run-time
// error of the failed operation (a read past the end of the file is error 100).
bool FileOpen(const char* dos_name);  // false when it cannot be opened
void FileSeek(uint32_t position);
void FileRead(uint8_t* target, uint16_t count);                       // into program data
void FileReadFar(uint16_t segment, uint16_t offset, uint16_t count);  // into a heap block
void FileClose();

// ---- Time ----------------------------------------------------------------------
// Busy wait of about `ms` milliseconds; interrupts keep running.
void DelayMs(uint16_t ms);

// ---- Program end -----------------------------------------------------------------
// Ends the program with an exit code.
[[noreturn]] void ExitProgram(uint8_t code);
// Ends the program with a run-time error report; the error number is the exit
// code (106 bad number, 203 heap overflow, 100 disk read error, ...).
[[noreturn]] void RunError(uint16_t code);
