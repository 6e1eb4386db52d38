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

ViewRect FitPicture(int width, int height) {
  ViewRect r;
  if (width <= 0 || height <= 0) return r;
  int k = std::min(width / 1600, height / 1200);
  if (k >= 1) {
    r.w = 1600 * k;
    r.h = 1200 * k;
  } else if (int64_t{width} * 3 <= int64_t{height} * 4) {
    r.w = width;
    r.h = std::max(1, int(int64_t{width} * 3 / 4));
  } else {
    r.h = height;
    r.w = std::max(1, int(int64_t{height} * 4 / 3));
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
  // Room for a title bar, borders and a panel.
  constexpr int kFrameRoomX = 40, kFrameRoomY = 100;
  const int sizes[][2] = {{1280, 960}, {960, 720}, {640, 480}};
  for (const auto& size : sizes) {
    width = size[0];
    height = size[1];
    if (size[0] + kFrameRoomX <= desktop_width && size[1] + kFrameRoomY <= desktop_height) return;
  }
}

std::vector<SharpScaler::Tap> SharpScaler::Taps(int source, int target) {
  // Output pixel k covers source [k * s / t, (k + 1) * s / t), less than one
  // source pixel wide: one source pixel, or the end of one and the start of
  // the next.
  std::vector<Tap> taps(size_t(std::max(target, 0)));
  for (int k = 0; k < target; ++k) {
    const int64_t begin = int64_t{k} * source;  // in 1/target source pixels
    const int64_t end = begin + source;
    const int first = int(begin / target);
    const int64_t boundary = int64_t{first + 1} * target;
    Tap tap{first, 0};
    if (end > boundary && first + 1 < source) {
      tap.next = uint32_t((end - boundary) * 256 / source);
    }
    taps[size_t(k)] = tap;
  }
  return taps;
}

void SharpScaler::Configure(int width, int height) {
  width_ = std::max(width, pc::Frame::kWidth);
  height_ = std::max(height, pc::Frame::kHeight);
  columns_ = Taps(pc::Frame::kWidth, width_);
  rows_ = Taps(pc::Frame::kHeight, height_);
  packed_.assign(pc::Frame::kWidth, 0);
  expanded_.assign(size_t(width_) * pc::Frame::kHeight, 0);
  expanded_valid_.assign(pc::Frame::kHeight, 0);
  canonical_.assign(pc::Frame::kHeight, 0);
}

namespace {

// Blends two packed pixels, every byte on its own: (a * (256 - w) + b * w) / 256.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t low = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t high =
      ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  return low | (high << 8);
}

}  // namespace

const uint32_t* SharpScaler::Expanded(int line) {
  uint32_t* target = &expanded_[size_t(line) * size_t(width_)];
  if (expanded_valid_[size_t(line)]) return target;
  expanded_valid_[size_t(line)] = 1;
  const uint8_t* source = rgb_ + size_t(line) * pc::Frame::kWidth * 3;
  for (int x = 0; x < pc::Frame::kWidth; ++x) {
    packed_[size_t(x)] = uint32_t(source[3 * x]) << shifts_[0] |
                         uint32_t(source[3 * x + 1]) << shifts_[1] |
                         uint32_t(source[3 * x + 2]) << shifts_[2];
  }
  if (width_ % pc::Frame::kWidth == 0) {
    const int factor = width_ / pc::Frame::kWidth;
    uint32_t* t = target;
    for (int x = 0; x < pc::Frame::kWidth; ++x, t += factor)
      std::fill_n(t, factor, packed_[size_t(x)]);
    return target;
  }
  for (int k = 0; k < width_; ++k) {
    const Tap& tap = columns_[size_t(k)];
    const uint32_t a = packed_[size_t(tap.first)];
    target[k] = tap.next ? Blend(a, packed_[size_t(tap.first) + 1], tap.next) : a;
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
  // Lines repeat (every pixel row is two or more scan lines): equal lines
  // are expanded once and need no blending between them.
  const size_t line_bytes = size_t{pc::Frame::kWidth} * 3;
  canonical_[0] = 0;
  for (int line = 1; line < pc::Frame::kHeight; ++line) {
    const bool same =
        std::equal(rgb + size_t(line) * line_bytes, rgb + size_t(line + 1) * line_bytes,
                   rgb + size_t(line - 1) * line_bytes);
    canonical_[size_t(line)] = same ? canonical_[size_t(line) - 1] : line;
  }
  const uint32_t* previous = nullptr;
  int previous_line = -1;
  for (int y = 0; y < height_; ++y) {
    const Tap& tap = rows_[size_t(y)];
    uint32_t* row = out + size_t(y) * pitch;
    const int first = canonical_[size_t(tap.first)];
    const int second = tap.next ? canonical_[size_t(tap.first) + 1] : first;
    if (first == second) {
      if (first == previous_line && previous) {
        std::copy_n(previous, width_, row);
      } else {
        std::copy_n(Expanded(first), width_, row);
      }
      previous = row;
      previous_line = first;
    } else {
      const uint32_t* a = Expanded(first);
      const uint32_t* b = Expanded(second);
      for (int k = 0; k < width_; ++k) row[k] = Blend(a[k], b[k], tap.next);
      previous = nullptr;
      previous_line = -1;
    }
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
