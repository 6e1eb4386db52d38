// driver/platform.h on the simulated PC: every service goes to the machine
// that is running the program on this thread: the ports, the vectors and
// memory to its core, the rest to its BIOS, DOS and console.
#include "driver/platform.h"

#include <stdexcept>

#include "pc/machine.h"

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void NoMachine() {
  throw std::logic_error("platform service called outside Machine::Run");
}

inline pc::Machine& M() {
  pc::Machine* m = pc::Machine::Current();
  if (!m) [[unlikely]]
    NoMachine();
  return *m;
}

}  // namespace

// The services on the sound paths' hot loops. With link-time optimisation
// they fold into their callers; otherwise they are ordinary calls.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // always_inline without inline
#define POEM_HOT [[gnu::always_inline]]
#else
#define POEM_HOT
#endif

POEM_HOT uint8_t PortIn(uint16_t port) {
  if (pc::Core* core = pc::detail::current_cpu.untraced) [[likely]]
    return core->PortInUntraced(port);
  return M().PortIn(port);
}
POEM_HOT void PortOut(uint16_t port, uint8_t value) {
  if (pc::Core* core = pc::detail::current_cpu.untraced) [[likely]]
    return core->PortOutUntraced(port, value);
  M().PortOut(port, value);
}
POEM_HOT void PortOutWord(uint16_t port, uint16_t value) {
  M().PortOutWord(port, value);
}

InterruptHandler GetInterruptVector(uint8_t vector) {
  return M().GetVector(vector);
}
void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  M().SetVector(vector, handler);
}
bool DisableInterrupts() {
  return M().DisableInterrupts();
}
void RestoreInterrupts(bool were_enabled) {
  M().RestoreInterrupts(were_enabled);
}

void BiosSetVideoMode(uint8_t mode) {
  M().bios().SetVideoMode(mode);
}
bool BiosWait(uint16_t cx, uint16_t dx) {
  return M().bios().Wait(uint32_t{cx} << 16 | dx);
}
bool BiosReadRtcTime(RtcTime& time) {
  return M().bios().ReadRtcTime(time);
}
bool BiosReadRtcDate(RtcDate& date) {
  return M().bios().ReadRtcDate(date);
}

uint8_t DosSetDate(uint16_t year, uint8_t month, uint8_t day) {
  return M().dos().SetDate(year, month, day);
}
uint8_t DosSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths) {
  return M().dos().SetTime(hours, minutes, seconds, hundredths);
}

void ConsoleWrite(const char* text) {
  M().console().Write(text ? text : "");
}
void ConsoleWriteLine(const char* text) {
  M().console().WriteLine(text ? text : "");
}
void ConsoleFlush() {
  M().console().Flush();
}
int32_t ConsoleReadInteger() {
  pc::Machine& m = M();
  int32_t value = 0;
  if (m.console().ReadInteger(value) == pc::Console::ReadStatus::kInvalid) m.dos().RunError(106);
  return value;
}
void ConsoleSkipLine() {
  M().console().SkipLine();
}

FarPtr MemAlloc(uint16_t size_bytes) {
  return M().dos().MemAlloc(size_bytes);
}
void MemFree(FarPtr block, uint16_t size_bytes) {
  M().dos().MemFree(block, size_bytes);
}
uint32_t MemMaxAvail() {
  return M().dos().MemMaxAvail();
}

// A byte of conventional memory costs no time: it is read here in place.
// Display memory and above (and a call outside Run) take the machine's way.
POEM_HOT uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  // Before the 1 MiB wrap: an address at or beyond 1 MiB takes the machine's
  // way, which wraps it.
  const uint32_t linear = (uint32_t{segment} << 4) + offset;
  if (linear < pc::detail::current_cpu.plain_memory_end) [[likely]]
    return pc::detail::current_cpu.memory[linear];
  return M().PeekByte(segment, offset);
}
POEM_HOT void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  M().PokeByte(segment, offset, value);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  return M().PeekWord(segment, offset);
}
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  M().PokeWord(segment, offset, value);
}
void MoveWords(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
               uint16_t target_offset, uint16_t words) {
  M().MoveWords(source_segment, source_offset, target_segment, target_offset, words);
}
void FillBytes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value) {
  M().FillBytes(segment, offset, count, value);
}

bool FileOpen(const char* dos_name) {
  return M().dos().FileOpen(dos_name);
}
void FileSeek(uint32_t position) {
  M().dos().FileSeek(position);
}
void FileRead(uint8_t* target, uint16_t count) {
  M().dos().FileRead(target, count);
}
void FileReadFar(uint16_t segment, uint16_t offset, uint16_t count) {
  M().dos().FileReadFar(segment, offset, count);
}
void FileClose() {
  M().dos().FileClose();
}

void DelayMs(uint16_t ms) {
  M().DelayMs(ms);
}

void ExitProgram(uint8_t code) {
  M().dos().Exit(code);
}
void RunError(uint16_t code) {
  M().dos().RunError(code);
}
