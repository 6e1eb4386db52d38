#include "host/live/live_frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/media/png_writer.h"
#include "host/record/recorder.h"

namespace host {

FrameMailbox::FrameMailbox(size_t slots) : slots_(std::max<size_t>(slots, 2)) {
  for (size_t i = 0; i < slots_.size(); ++i) free_.push_back(i);
}

bool FrameMailbox::Post(const pc::Frame& frame, Clock::time_point due) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool was_empty = waiting_.empty();
  size_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = waiting_.front();  // the oldest would never be shown now
    waiting_.pop_front();
    ++dropped_;
  }
  Slot& s = slots_[slot];
  s.rgb.assign(frame.rgb.begin(), frame.rgb.end());
  s.due = due;
  s.number = frame.number;
  waiting_.push_back(slot);
  ++posted_;
  return was_empty;
}

bool FrameMailbox::TakeDue(Clock::time_point now, std::vector<uint8_t>& rgb, uint64_t& number) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t newest = slots_.size();
  while (!waiting_.empty() && slots_[waiting_.front()].due <= now) {
    if (newest != slots_.size()) {
      free_.push_back(newest);
      ++dropped_;
    }
    newest = waiting_.front();
    waiting_.pop_front();
  }
  if (newest == slots_.size()) return false;
  rgb.swap(slots_[newest].rgb);
  number = slots_[newest].number;
  free_.push_back(newest);
  return true;
}

FrameMailbox::Clock::time_point FrameMailbox::next_due() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.empty() ? Clock::time_point::max() : slots_[waiting_.front()].due;
}

uint64_t FrameMailbox::posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

uint64_t FrameMailbox::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

namespace {

// The largest 4:3 rectangle in width x height.
ViewRect Largest4To3(int width, int height) {
  ViewRect r;
  if (int64_t{width} * 3 <= int64_t{height} * 4) {
    r.w = width;
    r.h = std::max(1, int(int64_t{width} * 3 / 4));
  } else {
    r.h = height;
    r.w = std::max(1, int(int64_t{height} * 4 / 3));
  }
  return r;
}

// A whole multiple is taken when it is at least this share of the largest
// picture the window holds: a little smaller, but every pixel exact.
constexpr double kWholeMultipleShare = 0.9;

}  // namespace

ViewRect FitPicture(int width, int height) {
  ViewRect r;
  if (width <= 0 || height <= 0) return r;
  const ViewRect largest = Largest4To3(width, height);
  const int k = std::min(width / 1600, height / 1200);
  if (k >= 1 && 1200.0 * k >= kWholeMultipleShare * largest.h) {
    r.w = 1600 * k;
    r.h = 1200 * k;
  } else {
    r = largest;
  }
  r.x = (width - r.w) / 2;
  r.y = (height - r.h) / 2;
  return r;
}

bool IsWholeMultiple(const ViewRect& view) {
  return view.w > 0 && view.h > 0 && view.w % pc::Frame::kWidth == 0 &&
         view.h % pc::Frame::kHeight == 0;
}

void DefaultWindowSize(int desktop_width, int desktop_height, int& width, int& height) {
  // Room for a title bar and borders.
  constexpr int kFrameRoomX = 40, kFrameRoomY = 80;
  const int room_w = std::max(320, desktop_width - kFrameRoomX);
  const int room_h = std::max(240, desktop_height - kFrameRoomY);
  const ViewRect view = FitPicture(room_w, room_h);
  if (IsWholeMultiple(view)) {
    width = view.w;
    height = view.h;
    return;
  }
  const int steps = std::max(8, std::min(view.w / 40, view.h / 30));
  width = 40 * steps;
  height = 30 * steps;
}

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
    const int last = int((end - 1) / target);
    const Span span{first, last - first + 1, weights.size()};
    // Shares of the covered pixels, rounded so that they sum to 65536.
    uint32_t given = 0;
    for (int i = first; i <= last; ++i) {
      const int64_t from = std::max<int64_t>(begin, int64_t{i} * target);
      const int64_t to = std::min<int64_t>(end, int64_t{i + 1} * target);
      const uint32_t share = i == last ? 65536 - given : uint32_t((to - from) * 65536 / source);
      weights.push_back(share);
      given += share;
    }
    spans[size_t(k)] = span;
  }
}

void SharpScaler::Configure(int source_width, int source_height, int width, int height) {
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
    out |= uint32_t(std::min<uint64_t>((sums[c] + 32768) >> 16, 255)) << (8 * c);
  }
  return out;
}

}  // namespace

const uint32_t* SharpScaler::Expanded(int line) {
  uint32_t* target = &expanded_[size_t(line) * size_t(width_)];
  if (expanded_valid_[size_t(line)]) return target;
  expanded_valid_[size_t(line)] = 1;
  const uint8_t* source = rgb_ + size_t(line) * size_t(source_width_) * 3;
  for (int x = 0; x < source_width_; ++x) {
    packed_[size_t(x)] = uint32_t(source[3 * x]) << shifts_[0] |
                         uint32_t(source[3 * x + 1]) << shifts_[1] |
                         uint32_t(source[3 * x + 2]) << shifts_[2];
  }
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

void SharpScaler::Scale(const uint8_t* rgb, uint32_t* out, size_t pitch, int red_shift,
                        int green_shift, int blue_shift) {
  rgb_ = rgb;
  shifts_[0] = red_shift;
  shifts_[1] = green_shift;
  shifts_[2] = blue_shift;
  std::fill(expanded_valid_.begin(), expanded_valid_.end(), uint8_t{0});
  // Lines repeat (every pixel row of mode 13h is two or more scan lines):
  // equal lines are expanded once and need no blending between them.
  const size_t line_bytes = size_t(source_width_) * 3;
  canonical_[0] = 0;
  for (int line = 1; line < source_height_; ++line) {
    const bool same =
        std::equal(rgb + size_t(line) * line_bytes, rgb + size_t(line + 1) * line_bytes,
                   rgb + size_t(line - 1) * line_bytes);
    canonical_[size_t(line)] = same ? canonical_[size_t(line) - 1] : line;
  }
  const uint32_t* previous = nullptr;
  int previous_line = -1;
  for (int y = 0; y < height_; ++y) {
    const Span& span = rows_[size_t(y)];
    uint32_t* row = out + size_t(y) * pitch;
    const int first = canonical_[size_t(span.first)];
    const int last = canonical_[size_t(span.first + span.count - 1)];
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
      lines_.resize(size_t(span.count));
      for (int i = 0; i < span.count; ++i) {
        lines_[size_t(i)] = Expanded(canonical_[size_t(span.first + i)]);
      }
      const uint32_t* const* lines = lines_.data();
      for (int k = 0; k < width_; ++k) {
        row[k] = Average(span.count, weights, [lines, k](int i) { return lines[i][k]; });
      }
    }
    previous = nullptr;
    previous_line = -1;
  }
}

std::string ScreenshotName(const std::tm& t, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "poemshow-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string s = name;
  if (n > 0) s += "-" + std::to_string(n);
  return s + ".png";
}

std::string SaveScreenshot(const std::vector<uint8_t>& rgb, const std::string& folder,
                           const std::tm& local_time, std::string& error) {
  namespace fs = std::filesystem;
  if (rgb.size() != size_t{pc::Frame::kWidth} * pc::Frame::kHeight * 3) {
    error = "no picture to save yet";
    return {};
  }
  std::vector<uint8_t> big =
      ScaleNearest(rgb, pc::Frame::kWidth, pc::Frame::kHeight, kShotScaleX, kShotScaleY);
  for (int n = 0; n < 1000; ++n) {
    std::string path = (fs::path(folder) / ScreenshotName(local_time, n)).string();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    Status written = WritePng(path, pc::Frame::kWidth * kShotScaleX,
                              pc::Frame::kHeight * kShotScaleY, big, false, false);
    if (written) return path;
    // Someone took the name meanwhile: try the next one; any other failure
    // ends the attempt.
    if (!fs::exists(fs::symlink_status(path, ec))) {
      error = written.message();
      return {};
    }
  }
  error = "too many screenshots of the same second";
  return {};
}

}  // namespace host
