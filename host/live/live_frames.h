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

#include "host/media/sharp_scaler.h"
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
  // Window's thread: swaps the newest frame due by `now` into `rgb` and
  // gives its size; false when no new frame is due.
  bool TakeDue(Clock::time_point now, std::vector<uint8_t>& rgb, uint64_t& number, int& width,
               int& height);
  // When the oldest waiting frame is due (Clock::time_point::max() if none).
  Clock::time_point next_due() const;
  uint64_t posted() const;
  uint64_t dropped() const;

 private:
  struct Slot {
    std::vector<uint8_t> rgb;
    Clock::time_point due;
    uint64_t number = 0;
    int width = 0;
    int height = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<size_t> waiting_;  // oldest first
  std::vector<size_t> free_;
  uint64_t posted_ = 0;
  uint64_t dropped_ = 0;
};

// How long the window may wait for events before the frame due at `due`
// (FrameMailbox::next_due) is to be shown: the time left rounded up to whole
// milliseconds, so that a frame due within the next millisecond is waited
// for rather than polled for; 0 when it is due, at most `longest_ms`.
int EventWaitMs(FrameMailbox::Clock::time_point due, FrameMailbox::Clock::time_point now,
                int longest_ms);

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
// True when `view` shows every one of the frame's pixels (320 x 400 unless
// said) as a whole block of window pixels.
bool IsWholeMultiple(const ViewRect& view, int source_width = pc::Frame::kGraphicsWidth,
                     int source_height = pc::Frame::kHeight);
// The window's first size on a desktop of the given usable size: the picture
// as large as comfortably fits with room for the window's frame (a whole
// multiple when that is nearly as large), in steps of 40 x 30.
void DefaultWindowSize(int desktop_width, int desktop_height, int& width, int& height);

// A first size asked for (--window, --scale) on a desktop of the given usable
// size: kept when it fits the desktop, else made to fit it with room for the
// window's frame, 4:3 as asked (a whole multiple of 320 x 240 stays one, the
// largest that fits). Returns whether the size changed.
bool FitAskedWindowSize(int desktop_width, int desktop_height, int& width, int& height);

// "poemshow-YYYYMMDD-HHMMSS.png", with "-N" before ".png" for N > 0.
std::string ScreenshotName(const std::tm& local_time, int n);
// Saves `rgb` (a frame of `width` x `height`) as a 1600 x 1200 PNG in
// `folder` under the first ScreenshotName that names no file yet (an
// existing file is never replaced). Returns the path, or an empty string
// with `error` set.
std::string SaveScreenshot(const std::vector<uint8_t>& rgb, int width, int height,
                           const std::string& folder, const std::tm& local_time,
                           std::string& error);

}  // namespace host
