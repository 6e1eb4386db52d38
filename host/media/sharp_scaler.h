// Scaling a picture to any size, sharp but even: for the live window and
// for the recordings of text screens, whose 720 x 400 cells meet no whole
// multiple of a 4:3 picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/device.h"

namespace host {

// Scales a picture to a view of any size, sharp but even: every output
// pixel takes the source pixels under it by their share of its area. Enlarged,
// pixels stay crisp blocks with at most one blended row or column at their
// edges, and whole multiples come out exact; reduced, each output pixel is
// the average of what it covers.
class SharpScaler {
 public:
  // The source's and the view's sizes in pixels (each at least 1).
  void Configure(int source_width, int source_height, int width, int height);
  // A 320 x 400 frame into a view.
  void Configure(int width, int height) {
    Configure(pc::Frame::kGraphicsWidth, pc::Frame::kHeight, width, height);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  int source_width() const { return source_width_; }
  int source_height() const { return source_height_; }
  // Writes the view into rows of 32-bit pixels `pitch` pixels apart, the
  // colour components at the given bit shifts and the bits of `fill` set in
  // every pixel (an opaque alpha byte: blends and averages of equal bytes
  // keep them).
  void Scale(const uint8_t* rgb, uint32_t* out, size_t pitch, int red_shift, int green_shift,
             int blue_shift, uint32_t fill = 0);
  // The view as RGB bytes, row after row.
  void ScaleToRgb(const uint8_t* rgb, uint8_t* out);

 private:
  // The source pixels an output pixel covers: `count` of them from `first`,
  // their weights (in 1/65536, summing to 65536) from `weight` in weights_.
  struct Span {
    int first;
    int count;
    size_t weight;
  };
  static void Spans(int source, int target, std::vector<Span>& spans,
                    std::vector<uint32_t>& weights);
  const uint32_t* Expanded(int line);

  int source_width_ = 0, source_height_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<Span> columns_, rows_;
  std::vector<uint32_t> column_weights_, row_weights_;
  std::vector<uint32_t> packed_;    // one source line, packed
  std::vector<uint32_t> expanded_;  // every source line at the view's width
  std::vector<uint8_t> expanded_valid_;
  std::vector<int> canonical_;          // first line of each run of equal lines
  std::vector<const uint32_t*> lines_;  // the expanded lines an output row blends
  const uint8_t* rgb_ = nullptr;
  int shifts_[3] = {16, 8, 0};
  uint32_t fill_ = 0;
  std::vector<uint32_t> view_;  // ScaleToRgb's packed view
};

}  // namespace host
