/*
 * Hands out and takes back runs of 16-byte paragraphs, recording only what is free. Allocate cuts
 * a block from the low end of a range, and Release works out the block's length again from the
 * caller's size, so both round through Paragraphs. Between calls the first count_ entries of free_
 * are sorted, non-empty and never touch each other.
 */
#include "pc/heap.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint32_t kMaxBlockBytes = 65534;

uint32_t Paragraphs(uint16_t size_bytes) {
  uint32_t size = size_bytes == 0 ? 1 : size_bytes;
  // Rounds up: 16 bytes give 1 paragraph, 17 give (17 + 15) / 16 = 2.
  return (size + 15) / 16;
}

}  // namespace

Heap::Heap(uint32_t first_paragraph, uint32_t end_paragraph)
    : first_(first_paragraph), end_(std::max(first_paragraph, end_paragraph)) {
  if (end_ > first_) {
    free_[0] = {first_, end_ - first_};
    count_ = 1;
  }
}

Heap::Result Heap::Allocate(uint16_t size_bytes, uint16_t& segment) {
  if (size_bytes > kMaxBlockBytes) return Result::kNoMemory;
  uint32_t need = Paragraphs(size_bytes);
  for (size_t i = 0; i < count_; ++i) {
    Range& r = free_[i];
    if (r.length < need) continue;
    segment = static_cast<uint16_t>(r.start);
    r.start += need;
    r.length -= need;
    if (r.length == 0) {
      std::copy(free_.begin() + i + 1, free_.begin() + count_, free_.begin() + i);
      --count_;
    }
    return Result::kOk;
  }
  return Result::kNoMemory;
}

Heap::Result Heap::Release(uint16_t segment, uint16_t offset, uint16_t size_bytes) {
  if (offset != 0 || size_bytes > kMaxBlockBytes) return Result::kInvalidBlock;
  uint32_t start = segment;
  uint32_t length = Paragraphs(size_bytes);
  if (start < first_ || start + length > end_) return Result::kInvalidBlock;
  // Position of the first free range above the block.
  size_t i = 0;
  while (i < count_ && free_[i].start < start) ++i;
  // A block that overlaps a free range is refused before anything changes, which also catches a
  // second release of the same block.
  if (i > 0 && free_[i - 1].start + free_[i - 1].length > start) return Result::kInvalidBlock;
  if (i < count_ && start + length > free_[i].start) return Result::kInvalidBlock;
  bool join_below = i > 0 && free_[i - 1].start + free_[i - 1].length == start;
  bool join_above = i < count_ && start + length == free_[i].start;
  if (join_below && join_above) {
    // The block closes the gap: with {10, 2} and {15, 5} free, releasing 3 paragraphs at 12 leaves
    // {10, 10}.
    free_[i - 1].length += length + free_[i].length;
    std::copy(free_.begin() + i + 1, free_.begin() + count_, free_.begin() + i);
    --count_;
  } else if (join_below) {
    free_[i - 1].length += length;
  } else if (join_above) {
    free_[i].start = start;
    free_[i].length += length;
  } else {
    // Only a block with no free neighbour needs a new entry; with the table full it stays
    // allocated.
    if (count_ == kMaxRanges) return Result::kNoMemory;
    std::copy_backward(free_.begin() + i, free_.begin() + count_, free_.begin() + count_ + 1);
    free_[i] = {start, length};
    ++count_;
  }
  return Result::kOk;
}

uint32_t Heap::LargestFree() const {
  uint32_t best = 0;
  for (size_t i = 0; i < count_; ++i) best = std::max(best, free_[i].length);
  return best * 16;
}

}  // namespace pc
