// The DOS side of the machine: its date and time of day (simulated only; the
// time of day is the BIOS tick count at 0040:006Ch), and the one read-only
// file the program may have open, taken from a host folder mounted as the
// current directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/cmos.h"

namespace pc {

struct DosDateTime {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t hundredths = 0;
};

class DosClock {
 public:
  // `memory` is the machine's address space: the time of day is the tick
  // count in the BIOS's data area.
  DosClock(uint8_t* memory, const CivilTime& power_on);

  // INT 21h 2Bh and 2Dh: 00h accepted, FFh refused (the clock unchanged).
  uint8_t SetDate(uint16_t year, uint8_t month, uint8_t day);
  uint8_t SetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths);
  // INT 21h 2Ah/2Ch: takes a passed midnight into the date first.
  DosDateTime Now();

  uint32_t ticks() const;
  void set_ticks(uint32_t ticks);

 private:
  uint8_t* memory_;
  uint16_t year_;
  uint8_t month_;
  uint8_t day_;
};

// The run-time library's report of a run-time error, as it prints it:
// "Runtime error 203: heap overflow" (only the number for codes it does not
// describe).
std::string RunErrorMessage(uint16_t code);

// Checks a DOS file name: 1..8 characters, optionally a dot and 0..3 more,
// of the characters DOS allows; no drive, no path, no "." or "..".
bool IsValidDosName(const std::string& name);

// A file the DOS side finds in the current directory without a host folder:
// its name and bytes, held by the machine (fuzzing, tools that play a file
// they have read already).
struct DosMemoryFile {
  std::string name;  // a DOS name
  std::vector<uint8_t> bytes;
};

class DosFiles {
 public:
  // Files come from `directory` (empty: none) and from `memory_files`, which
  // are found first.
  explicit DosFiles(std::string directory, std::vector<DosMemoryFile> memory_files = {})
      : directory_(std::move(directory)), memory_files_(std::move(memory_files)) {}
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Opens the file of that DOS name (matched without regard to case) for
  // reading; a file already open is closed first. False when it cannot be.
  bool Open(const std::string& dos_name);
  // Puts `memory_files` in place of the files held in memory, for a machine
  // that runs another program on other files; an open file is closed first.
  void ReplaceMemoryFiles(std::vector<DosMemoryFile> memory_files);
  // The run-time error number of a failure, 0 on success: 103 file not open,
  // 100 read past the end (disk read error).
  int Seek(uint32_t position);
  int Read(uint8_t* target, uint16_t count, uint16_t* got = nullptr);
  int Close();
  bool is_open() const { return file_ != nullptr || memory_ != nullptr; }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::vector<DosMemoryFile> memory_files_;
  std::FILE* file_ = nullptr;
  // An open memory file and the position in it.
  const std::vector<uint8_t>* memory_ = nullptr;
  uint64_t position_ = 0;
};

}  // namespace pc
