// The program's memory services on the simulated PC: heap blocks, and the
// word, move and fill accesses (peeks and pokes of single bytes are inline
// in machine.h). Display memory costs time; conventional memory does not.
#include "pc/heap.h"
#include "pc/machine.h"

namespace pc {

FarPtr Machine::MemAlloc(uint16_t size_bytes) {
  uint16_t segment = 0;
  if (heap_->Allocate(size_bytes, segment) != Heap::Result::kOk) RunError(203);
  return FarPtr{0, segment};
}

void Machine::MemFree(FarPtr block, uint16_t size_bytes) {
  switch (heap_->Release(block.segment, block.offset, size_bytes)) {
    case Heap::Result::kOk:
      return;
    case Heap::Result::kNoMemory:
      RunError(203);
    case Heap::Result::kInvalidBlock:
      RunError(204);
  }
}

uint32_t Machine::MemMaxAvail() const {
  return heap_->LargestFree();
}

uint16_t Machine::PeekWord(uint16_t segment, uint16_t offset) {
  uint32_t lo = Linear(segment, offset);
  uint32_t hi = Linear(segment, static_cast<uint16_t>(offset + 1));
  if (IsDisplay(lo)) DisplayLoaded();
  return static_cast<uint16_t>(memory_[lo] | memory_[hi] << 8);
}

void Machine::PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  uint32_t lo = Linear(segment, offset);
  uint32_t hi = Linear(segment, static_cast<uint16_t>(offset + 1));
  memory_[lo] = static_cast<uint8_t>(value);
  memory_[hi] = static_cast<uint8_t>(value >> 8);
  if (IsDisplay(lo)) DisplayStored(1);
}

void Machine::MoveWords(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
                        uint16_t target_offset, uint16_t words) {
  uint8_t* m = memory_.get();
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t s = Linear(source_segment, source_offset);
    uint32_t t = Linear(target_segment, target_offset);
    uint8_t lo = m[s];
    uint8_t hi = m[Linear(source_segment, static_cast<uint16_t>(source_offset + 1))];
    m[t] = lo;
    m[Linear(target_segment, static_cast<uint16_t>(target_offset + 1))] = hi;
    if (IsDisplay(s)) DisplayLoaded();
    if (IsDisplay(t)) DisplayStored(1);
    source_offset = static_cast<uint16_t>(source_offset + 2);
    target_offset = static_cast<uint16_t>(target_offset + 2);
  }
}

void Machine::FillBytes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    PokeByte(segment, static_cast<uint16_t>(offset + i), value);
  }
}

}  // namespace pc
