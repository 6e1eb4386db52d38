// The program's heap in conventional memory: blocks of whole paragraphs, each
// starting at offset 0 of its own segment, taken first-fit from a sorted list
// of free ranges that merges neighbours on release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class Heap {
 public:
  enum class Result { kOk, kNoMemory, kInvalidBlock };

  // The heap spans paragraphs [first_paragraph, end_paragraph).
  Heap(uint32_t first_paragraph, uint32_t end_paragraph);

  // A block of 1..65534 bytes (0 is taken as 1); its segment on success.
  Result Allocate(uint16_t size_bytes, uint16_t& segment);
  // Releases a block by its address and the size it was taken with.
  Result Release(uint16_t segment, uint16_t offset, uint16_t size_bytes);
  // Largest free block, in bytes.
  uint32_t LargestFree() const;
  uint32_t first_paragraph() const { return first_; }
  uint32_t end_paragraph() const { return end_; }
  size_t free_ranges() const { return count_; }

 private:
  struct Range {
    uint32_t start;   // paragraph
    uint32_t length;  // paragraphs
  };
  static constexpr size_t kMaxRanges = 1024;

  uint32_t first_;
  uint32_t end_;
  std::array<Range, kMaxRanges> free_{};
  size_t count_ = 0;
};

}  // namespace pc
