#include "pc/dos_services.h"

#include "pc/cmos.h"
#include "pc/console.h"
#include "pc/core.h"

namespace pc {

DosServices::DosServices(Core& core, Console& console)
    : core_(core),
      console_(console),
      clock_(core.memory(), core.cmos().Now()),
      files_(core.config().dos_directory, core.config().dos_files),
      heap_(kHeapFirstParagraph, core.config().memory_kib * 64) {}

uint8_t DosServices::SetDate(uint16_t year, uint8_t month, uint8_t day) {
  uint8_t al = clock_.SetDate(year, month, day);
  core_.timeline().Log(core_.now_subticks(), timeline::DosDate{year, month, day, al == 0});
  return al;
}

uint8_t DosServices::SetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths) {
  uint8_t al = clock_.SetTime(hours, minutes, seconds, hundredths);
  core_.timeline().Log(core_.now_subticks(),
                       timeline::DosTime{hours, minutes, seconds, hundredths, al == 0});
  return al;
}

DosDateTime DosServices::date_time() {
  return clock_.Now();
}

bool DosServices::FileOpen(const char* dos_name) {
  bool ok = dos_name != nullptr && files_.Open(dos_name);
  core_.timeline().Log(core_.now_subticks(), timeline::FileOpen{dos_name ? dos_name : "", ok});
  return ok;
}

void DosServices::FileSeek(uint32_t position) {
  if (int error = files_.Seek(position)) RunError(static_cast<uint16_t>(error));
}

void DosServices::FileRead(uint8_t* target, uint16_t count) {
  if (int error = files_.Read(target, count)) RunError(static_cast<uint16_t>(error));
}

void DosServices::FileReadFar(uint16_t segment, uint16_t offset, uint16_t count) {
  uint8_t buffer[65536];
  uint16_t got = 0;
  int error = files_.Read(buffer, count, &got);
  uint8_t* memory = core_.memory();
  for (uint32_t i = 0; i < got; ++i) {
    memory[Core::Linear(segment, static_cast<uint16_t>(offset + i))] = buffer[i];
  }
  if (error) RunError(static_cast<uint16_t>(error));
}

void DosServices::FileClose() {
  if (int error = files_.Close()) RunError(static_cast<uint16_t>(error));
}

FarPtr DosServices::MemAlloc(uint16_t size_bytes) {
  uint16_t segment = 0;
  if (heap_.Allocate(size_bytes, segment) != Heap::Result::kOk) RunError(203);
  return FarPtr{0, segment};
}

void DosServices::MemFree(FarPtr block, uint16_t size_bytes) {
  switch (heap_.Release(block.segment, block.offset, size_bytes)) {
    case Heap::Result::kOk:
      return;
    case Heap::Result::kNoMemory:
      RunError(203);
    case Heap::Result::kInvalidBlock:
      RunError(204);
  }
}

uint32_t DosServices::MemMaxAvail() const {
  return heap_.LargestFree();
}

void DosServices::Exit(uint8_t code) {
  throw ProgramEnd{code};
}

void DosServices::RunError(uint16_t code) {
  console_.WriteLine(RunErrorMessage(code).c_str());
  console_.Flush();
  core_.timeline().Log(core_.now_subticks(), timeline::RunError{code});
  // DOS keeps 8 bits of an exit code; an error never ends as a success.
  int exit_code = code & 0xFF;
  throw ProgramEnd{exit_code == 0 && code != 0 ? 255 : exit_code};
}

}  // namespace pc
