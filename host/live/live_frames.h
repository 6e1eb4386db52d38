// Pictures for the live window, apart from the window itself: the frames on
// their way from the machine's thread to the window's, where the picture
// goes in the window, and the names of the screenshots that F12 saves.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pc/device.h"

namespace host {

// Frames handed from the machine's thread to the window's, each with the
// moment it is due on the screen (when its sound is heard). The window
// shows the newest frame that is due; older ones are dropped.
class FrameMailbox {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FrameMailbox(size_t slots = 8);

  // Machine's thread. Returns true when the mailbox was empty before (the
  // window may be waiting for nothing and should be woken).
  bool Post(const pc::Frame& frame, Clock::time_point due);
  // Window's thread: swaps the newest frame due by `now` into `rgb` (which
  // must be a frame's size or empty); false when no new frame is due.
  bool TakeDue(Clock::time_point now, std::vector<uint8_t>& rgb, uint64_t& number);
  // When the oldest waiting frame is due (Clock::time_point::max() if none).
  Clock::time_point next_due() const;
  uint64_t posted() const;
  uint64_t dropped() const;

 private:
  struct Slot {
    std::vector<uint8_t> rgb;
    Clock::time_point due;
    uint64_t number = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<size_t> waiting_;  // oldest first
  std::vector<size_t> free_;
  uint64_t posted_ = 0;
  uint64_t dropped_ = 0;
};

struct ViewRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ViewRect&) const = default;
};

// Where the 4:3 picture goes in a window of `width` x `height` pixels,
// centred, the rest black: the largest whole multiple of 1600 x 1200 (every
// 320 x 200 pixel exactly 5k x 6k, every one of the 400 lines 3k) when one
// fits and is not much smaller than the window allows, else the largest 4:3
// rectangle, drawn sharp (SharpScaler). Any size from 1 x 1 up.
ViewRect FitPicture(int width, int height);
// True when `view` shows every one of the 320 x 400 frame's pixels as a
// whole block of window pixels.
bool IsWholeMultiple(const ViewRect& view);
// The window's first size on a desktop of the given usable size: the picture
// as large as comfortably fits with room for the window's frame (a whole
// multiple when that is nearly as large), in steps of 40 x 30.
void DefaultWindowSize(int desktop_width, int desktop_height, int& width, int& height);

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
    Configure(pc::Frame::kWidth, pc::Frame::kHeight, width, height);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  int source_width() const { return source_width_; }
  int source_height() const { return source_height_; }
  // Writes the view into rows of 32-bit pixels `pitch` pixels apart, the
  // colour components at the given bit shifts.
  void Scale(const uint8_t* rgb, uint32_t* out, size_t pitch, int red_shift, int green_shift,
             int blue_shift);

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
};

// "poemshow-YYYYMMDD-HHMMSS.png", with "-N" before ".png" for N > 0.
std::string ScreenshotName(const std::tm& local_time, int n);
// Saves `rgb` (a 320 x 400 frame) as a 1600 x 1200 PNG in `folder` under the
// first ScreenshotName that names no file yet (an existing file is never
// replaced). Returns the path, or an empty string with `error` set.
std::string SaveScreenshot(const std::vector<uint8_t>& rgb, const std::string& folder,
                           const std::tm& local_time, std::string& error);

}  // namespace host
