// The DOS side of the simulated PC and its run-time support: the date and
// time set (INT 21h, AH = 2Bh and 2Dh), the program's one file, and how the
// program ends (exit, run-time error).
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

uint8_t Machine::DosSetDate(uint16_t year, uint8_t month, uint8_t day) {
  uint8_t al = dos_clock_->SetDate(year, month, day);
  timeline_.Log(now_, timeline::DosDate{year, month, day, al == 0});
  return al;
}

uint8_t Machine::DosSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths) {
  uint8_t al = dos_clock_->SetTime(hours, minutes, seconds, hundredths);
  timeline_.Log(now_, timeline::DosTime{hours, minutes, seconds, hundredths, al == 0});
  return al;
}

DosDateTime Machine::dos_date_time() {
  return dos_clock_->Now();
}

bool Machine::FileOpen(const char* dos_name) {
  bool ok = dos_name != nullptr && files_->Open(dos_name);
  timeline_.Log(now_, timeline::FileOpen{dos_name ? dos_name : "", ok});
  return ok;
}

void Machine::FileSeek(uint32_t position) {
  if (int error = files_->Seek(position)) RunError(static_cast<uint16_t>(error));
}

void Machine::FileRead(uint8_t* target, uint16_t count) {
  if (int error = files_->Read(target, count)) RunError(static_cast<uint16_t>(error));
}

void Machine::FileReadFar(uint16_t segment, uint16_t offset, uint16_t count) {
  uint8_t buffer[65536];
  uint16_t got = 0;
  int error = files_->Read(buffer, count, &got);
  for (uint32_t i = 0; i < got; ++i) {
    memory_[Linear(segment, static_cast<uint16_t>(offset + i))] = buffer[i];
  }
  if (error) RunError(static_cast<uint16_t>(error));
}

void Machine::FileClose() {
  if (int error = files_->Close()) RunError(static_cast<uint16_t>(error));
}

void Machine::Exit(uint8_t code) {
  throw ProgramEnd{code};
}

void Machine::RunError(uint16_t code) {
  console_->WriteLine(RunErrorMessage(code).c_str());
  console_->Flush();
  timeline_.Log(now_, timeline::RunError{code});
  // DOS keeps 8 bits of an exit code; an error never ends as a success.
  int exit_code = code & 0xFF;
  throw ProgramEnd{exit_code == 0 && code != 0 ? 255 : exit_code};
}

}  // namespace pc
