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
  s.width = frame.width;
  s.height = frame.height;
  waiting_.push_back(slot);
  ++posted_;
  return was_empty;
}

bool FrameMailbox::TakeDue(Clock::time_point now, std::vector<uint8_t>& rgb, uint64_t& number,
                           int& width, int& height) {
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
  width = slots_[newest].width;
  height = slots_[newest].height;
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

int EventWaitMs(FrameMailbox::Clock::time_point due, FrameMailbox::Clock::time_point now,
                int longest_ms) {
  if (due == FrameMailbox::Clock::time_point::max()) return longest_ms;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  return int(std::clamp<int64_t>(left.count(), 0, longest_ms));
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

bool IsWholeMultiple(const ViewRect& view, int source_width, int source_height) {
  return view.w > 0 && view.h > 0 && source_width > 0 && source_height > 0 &&
         view.w % source_width == 0 && view.h % source_height == 0;
}

namespace {

// Room on the desktop for a window's title bar and borders.
constexpr int kFrameRoomX = 40, kFrameRoomY = 80;

}  // namespace

void DefaultWindowSize(int desktop_width, int desktop_height, int& width, int& height) {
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

bool FitAskedWindowSize(int desktop_width, int desktop_height, int& width, int& height) {
  if (width <= desktop_width && height <= desktop_height) return false;
  const int room_w = std::max(160, desktop_width - kFrameRoomX);
  const int room_h = std::max(120, desktop_height - kFrameRoomY);
  const bool multiple = width % 320 == 0 && height % 240 == 0 && width / 320 == height / 240;
  const int k = std::min(room_w / 320, room_h / 240);
  if (multiple && k >= 1) {
    width = 320 * k;
    height = 240 * k;
    return true;
  }
  const double f = std::min(double(room_w) / width, double(room_h) / height);
  width = std::max(160, int(width * f));
  height = std::max(120, int(height * f));
  return true;
}

std::string ScreenshotName(const std::tm& t, int n) {
  char name[64];
  std::snprintf(name, sizeof name, "poemshow-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string s = name;
  if (n > 0) s += "-" + std::to_string(n);
  return s + ".png";
}

std::string SaveScreenshot(const std::vector<uint8_t>& rgb, int width, int height,
                           const std::string& folder, const std::tm& local_time,
                           std::string& error) {
  namespace fs = std::filesystem;
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3) {
    error = "no picture to save yet";
    return {};
  }
  std::vector<uint8_t> big = ScreenshotPicture(rgb, width, height);
  for (int n = 0; n < 1000; ++n) {
    std::string path = (fs::path(folder) / ScreenshotName(local_time, n)).string();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    Status written = WritePng(path, kShotWidth, kShotHeight, big, false, false);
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
