/*
 * Passes frames between threads through a fixed set of slots, and holds the arithmetic for placing
 * the picture and the saving of screenshots. A slot's index is in free_ or in waiting_, oldest
 * first; Post moves it to waiting_ and TakeDue moves it back, both under the mutex. When the taker
 * falls behind, old frames are dropped and the poster never waits for a slot.
 */
#include "host/live_frames.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/png_writer.h"
#include "host/recorder.h"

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
  // Assigning reuses the slot's buffer where it is large enough.
  s.rgb.assign(frame.rgb.begin(), frame.rgb.end());
  s.due = due;
  s.number = frame.number;
  waiting_.push_back(slot);
  ++posted_;
  return was_empty;
}

bool FrameMailbox::TakeDue(Clock::time_point now, std::vector<uint8_t>& rgb, uint64_t& number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The slot count stands for "none yet", as no index reaches it. With frames due at 10, 20 and 30
  // and now at 25, the first is dropped, the second is returned and the third stays.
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
  // The swap avoids a copy under the lock and leaves the caller's old buffer in the slot for a
  // later frame.
  rgb.swap(slots_[newest].rgb);
  number = slots_[newest].number;
  free_.push_back(newest);
  return true;
}

FrameMailbox::Clock::time_point FrameMailbox::next_due() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The latest possible time means that nothing is waiting.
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
  // 1600 x 1200 is the smallest 4:3 size that enlarges 320 x 400 by whole factors, 5 and 3.
  // Smaller areas get the largest 4:3 picture that fits: 1920 x 1080 gives 1440 x 1080 at x = 240.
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
  // Zero must be ruled out first, since it would pass as a multiple of anything.
  return view.w > 0 && view.h > 0 && view.w % pc::Frame::kWidth == 0 &&
         view.h % pc::Frame::kHeight == 0;
}

void DefaultWindowSize(int desktop_width, int desktop_height, int& width, int& height) {
  // Room for a title bar, borders and a panel.
  constexpr int kFrameRoomX = 40, kFrameRoomY = 100;
  // Largest first; if none fits, the last one stays as the result.
  const int sizes[][2] = {{1280, 960}, {960, 720}, {640, 480}};
  for (const auto& size : sizes) {
    width = size[0];
    height = size[1];
    if (size[0] + kFrameRoomX <= desktop_width && size[1] + kFrameRoomY <= desktop_height) return;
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
    // The link itself is looked at, so even a dangling symbolic link counts as a taken name.
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    std::string attempt_error;
    if (WritePng(path, pc::Frame::kWidth * kShotScaleX, pc::Frame::kHeight * kShotScaleY, big,
                 false, false, attempt_error)) {
      return path;
    }
    // Someone took the name meanwhile: try the next one; any other failure
    // ends the attempt.
    if (!fs::exists(fs::symlink_status(path, ec))) {
      error = attempt_error;
      return {};
    }
  }
  error = "too many screenshots of the same second";
  return {};
}

}  // namespace host
