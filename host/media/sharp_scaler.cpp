/*
 * Scales by area in two passes. Configure works out which source columns and rows each output
 * column and row covers, and with what weights. Scale then finds runs of equal source lines, has
 * Expanded widen the lines it needs, and blends those down the picture into the output rows.
 * Widened lines are cached for one Scale call only, together with the picture pointer, shifts and
 * fill that Expanded reads from the members. Configure has to come first, since it sizes the
 * buffers that the other methods index.
 */
#include "host/media/sharp_scaler.h"

#include <algorithm>

namespace host {

// Working in 1/t pixels keeps every edge an integer. For 2 source pixels onto 3, output pixel 1
// covers 2 to 4, so it takes one third from source pixel 0 (0 to 3) and one from pixel 1 (3 to 6),
// at 32768 each.
void SharpScaler::Spans(int source, int target, std::vector<Span>& spans,
                        std::vector<uint32_t>& weights) {
  // Output pixel k covers source [k * s / t, (k + 1) * s / t), counted in
  // 1/t source pixels.
  spans.assign(size_t(target), Span{});
  weights.clear();
  for (int k = 0; k < target; ++k) {
    const int64_t begin = int64_t{k} * source;
    const int64_t end = begin + source;
    const int first = int(begin / target);
    // The end is exclusive, hence the - 1: at 2 onto 2, pixel 0 ends at 2, and 2 / 2 would bring
    // in pixel 1 with no share and spoil the exact one-to-one case.
    const int last = int((end - 1) / target);
    // The weights are found by offset, not by pointer, because the vector may move as it grows.
    const Span span{first, last - first + 1, weights.size()};
    // Shares of the covered pixels, rounded so that they sum to 65536.
    uint32_t given = 0;
    for (int i = first; i <= last; ++i) {
      const int64_t from = std::max<int64_t>(begin, int64_t{i} * target);
      const int64_t to = std::min<int64_t>(end, int64_t{i + 1} * target);
      // Truncated shares can fall short of the whole, so the last pixel takes what is left: 3
      // pixels onto 1 get 21845, 21845 and 21846.
      const uint32_t share = i == last ? 65536 - given : uint32_t((to - from) * 65536 / source);
      weights.push_back(share);
      given += share;
    }
    spans[size_t(k)] = span;
  }
}

void SharpScaler::Configure(int source_width, int source_height, int width, int height) {
  // Raising sizes to 1 keeps the divisions by source and target in Spans and Expanded away from
  // zero.
  source_width_ = std::max(source_width, 1);
  source_height_ = std::max(source_height, 1);
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  Spans(source_width_, width_, columns_, column_weights_);
  Spans(source_height_, height_, rows_, row_weights_);
  packed_.assign(size_t(source_width_), 0);
  expanded_.assign(size_t(width_) * size_t(source_height_), 0);
  expanded_valid_.assign(size_t(source_height_), 0);
  canonical_.assign(size_t(source_height_), 0);
}

namespace {

// Blends two packed pixels, every byte on its own, `w` (in 1/65536) the
// second's share: to 1/256, fine enough for a blended edge.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  // Two bytes are blended per multiplication, each in a 16-bit lane. The two shares sum to 256, so
  // a lane reaches at most 255 * 256 = 65280 and cannot carry into its neighbour, and two equal
  // bytes come back unchanged. A weight of 32768 gives 128 and 128.
  const uint32_t w8 = w >> 8;
  const uint32_t v = 256 - w8;
  const uint32_t low = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w8) >> 8) & 0x00FF00FFu;
  const uint32_t high =
      ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w8) >> 8) & 0x00FF00FFu;
  return low | (high << 8);
}

// The weighted average of `count` packed pixels `at(0)` .. `at(count - 1)`.
template <typename At>
inline uint32_t Average(int count, const uint32_t* weights, At at) {
  if (count == 1) return at(0);
  if (count == 2) return Blend(at(0), at(1), weights[1]);
  uint64_t sums[4] = {};
  for (int i = 0; i < count; ++i) {
    const uint32_t p = at(i);
    for (int c = 0; c < 4; ++c) sums[c] += uint64_t((p >> (8 * c)) & 0xFF) * weights[i];
  }
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    // Adding 32768, half of the weights' total, rounds to the nearest value instead of down.
    out |= uint32_t(std::min<uint64_t>((sums[c] + 32768) >> 16, 255)) << (8 * c);
  }
  return out;
}

}  // namespace

// Returns a source line packed and widened to the view, doing the work only on the first request
// in a Scale call. The pointer goes into expanded_, which is not resized until the next Configure,
// so several lines can be held at once.
const uint32_t* SharpScaler::Expanded(int line) {
  uint32_t* target = &expanded_[size_t(line) * size_t(width_)];
  if (expanded_valid_[size_t(line)]) return target;
  expanded_valid_[size_t(line)] = 1;
  const uint8_t* source = rgb_ + size_t(line) * size_t(source_width_) * 3;
  for (int x = 0; x < source_width_; ++x) {
    packed_[size_t(x)] = uint32_t(source[3 * x]) << shifts_[0] |
                         uint32_t(source[3 * x + 1]) << shifts_[1] |
                         uint32_t(source[3 * x + 2]) << shifts_[2] | fill_;
  }
  // At whole multiples each pixel is simply repeated, without weights: 320 to 960 writes each one
  // 3 times. Equal widths come here too, with a factor of 1.
  if (width_ % source_width_ == 0) {
    const int factor = width_ / source_width_;
    uint32_t* t = target;
    for (int x = 0; x < source_width_; ++x, t += factor) std::fill_n(t, factor, packed_[size_t(x)]);
    return target;
  }
  const uint32_t* packed = packed_.data();
  const uint32_t* weights = column_weights_.data();
  for (int k = 0; k < width_; ++k) {
    const Span& span = columns_[size_t(k)];
    const uint32_t* from = packed + span.first;
    // Enlarged, an output pixel covers one source pixel or straddles two.
    if (span.count == 1) {
      target[k] = from[0];
    } else if (span.count == 2) {
      target[k] = Blend(from[0], from[1], weights[span.weight + 1]);
    } else {
      target[k] = Average(span.count, weights + span.weight, [from](int i) { return from[i]; });
    }
  }
  return target;
}

void SharpScaler::ScaleToRgb(const uint8_t* rgb, uint8_t* out) {
  view_.resize(size_t(width_) * size_t(height_));
  // These shifts must match the unpacking below: red from bit 16, green from bit 8, blue from bit
  // 0.
  Scale(rgb, view_.data(), size_t(width_), 16, 8, 0);
  for (size_t i = 0; i < view_.size(); ++i) {
    out[3 * i + 0] = static_cast<uint8_t>(view_[i] >> 16);
    out[3 * i + 1] = static_cast<uint8_t>(view_[i] >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(view_[i]);
  }
}

void SharpScaler::Scale(const uint8_t* rgb, uint32_t* out, size_t pitch, int red_shift,
                        int green_shift, int blue_shift, uint32_t fill) {
  rgb_ = rgb;
  shifts_[0] = red_shift;
  shifts_[1] = green_shift;
  shifts_[2] = blue_shift;
  fill_ = fill;
  // The picture may have changed behind the same pointer, so no line widened in an earlier call
  // may be reused.
  std::fill(expanded_valid_.begin(), expanded_valid_.end(), uint8_t{0});
  // Lines repeat (every pixel row of mode 13h is two or more scan lines):
  // equal lines are expanded once and need no blending between them.
  const size_t line_bytes = size_t(source_width_) * 3;
  canonical_[0] = 0;
  for (int line = 1; line < source_height_; ++line) {
    const bool same =
        std::equal(rgb + size_t(line) * line_bytes, rgb + size_t(line + 1) * line_bytes,
                   rgb + size_t(line - 1) * line_bytes);
    // Taking the previous line's entry, not its number, makes the whole run point at its first
    // line: four lines A A A B give 0, 0, 0, 3.
    canonical_[size_t(line)] = same ? canonical_[size_t(line) - 1] : line;
  }
  const uint32_t* previous = nullptr;
  int previous_line = -1;
  for (int y = 0; y < height_; ++y) {
    const Span& span = rows_[size_t(y)];
    uint32_t* row = out + size_t(y) * pitch;
    const int first = canonical_[size_t(span.first)];
    const int last = canonical_[size_t(span.first + span.count - 1)];
    // Entries never decrease from line to line, so equal ends mean that every line between them is
    // equal as well, however many the row covers.
    if (first == last) {
      // One source line, or equal ones.
      if (first == previous_line && previous) {
        std::copy_n(previous, width_, row);
      } else {
        std::copy_n(Expanded(first), width_, row);
      }
      previous = row;
      previous_line = first;
      continue;
    }
    const uint32_t* weights = &row_weights_[span.weight];
    if (span.count == 2) {
      // The row straddles two lines (enlarged): one blend per pixel.
      const uint32_t* a = Expanded(first);
      const uint32_t* b = Expanded(last);
      const uint32_t w = weights[1];
      for (int k = 0; k < width_; ++k) row[k] = Blend(a[k], b[k], w);
    } else {
      // Reduced, a row covers three or more lines. Equal ones among them share one widened copy,
      // which is then listed several times, each time with its own weight.
      lines_.resize(size_t(span.count));
      for (int i = 0; i < span.count; ++i) {
        lines_[size_t(i)] = Expanded(canonical_[size_t(span.first + i)]);
      }
      const uint32_t* const* lines = lines_.data();
      for (int k = 0; k < width_; ++k) {
        row[k] = Average(span.count, weights, [lines, k](int i) { return lines[i][k]; });
      }
    }
    // A blended row is no copy of a single source line, so the next row must not be copied from
    // it.
    previous = nullptr;
    previous_line = -1;
  }
}

}  // namespace host
