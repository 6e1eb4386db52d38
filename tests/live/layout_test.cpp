// Where the picture goes in the window, how it is enlarged, and the names
// of F12's screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "host/live/live_frames.h"
#include "support/fixed_rtc.h"
#include "support/mod_builder.h"

namespace {

TEST(LiveLayout, TheWindowWaitsForTheNextFrameInWholeMillisecondsRoundedUp) {
  using namespace std::chrono_literals;
  const auto now = host::FrameMailbox::Clock::now();
  const struct {
    const char* what;
    host::FrameMailbox::Clock::time_point due;
    int wait_ms;
  } cases[] = {
      {"no frame waiting", host::FrameMailbox::Clock::time_point::max(), 10},
      {"due already", now - 3ms, 0},
      {"due now", now, 0},
      {"due within the next millisecond: waited for, not polled for", now + 300us, 1},
      {"due in 5.2 ms", now + 5200us, 6},
      {"due in exactly 4 ms", now + 4ms, 4},
      {"due later than the longest wait", now + 250ms, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(host::EventWaitMs(c.due, now, 10), c.wait_ms) << c.what;
}

TEST(LiveLayout, AWindowAskedForLargerThanTheScreenIsMadeToFitIt) {
  const struct {
    const char* what;
    int desktop_w, desktop_h, w, h;  // asked for
    int fitted_w, fitted_h;
  } cases[] = {
      {"--scale 5 on a 1080-line screen: the largest multiple that fits", 1920, 1080, 1600, 1200,
       1280, 960},
      {"--scale 4 fits", 1920, 1080, 1280, 960, 1280, 960},
      {"as large as the screen: kept", 1920, 1080, 1920, 1080, 1920, 1080},
      {"--window too wide: 4:3 as asked, with room for the frame", 1366, 768, 2000, 1500, 917, 688},
      {"--scale 16 on a 4K screen", 3840, 2160, 5120, 3840, 2560, 1920},
      {"a screen smaller than one multiple", 300, 200, 640, 480, 160, 120},
  };
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    EXPECT_EQ(host::FitAskedWindowSize(c.desktop_w, c.desktop_h, w, h),
              c.w != c.fitted_w || c.h != c.fitted_h)
        << c.what;
    EXPECT_EQ(std::pair(w, h), std::pair(c.fitted_w, c.fitted_h)) << c.what;
  }
}

TEST(LiveLayout, FitsThePictureCentredAt4To3WholeMultiplesWhenTheyNearlyFillTheWindow) {
  struct Case {
    int w, h;
    host::ViewRect view;
  };
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},        // 4:3 already
      {1280, 720, {160, 0, 960, 720}},     // wide: bars left and right
      {960, 1000, {0, 140, 960, 720}},     // tall: bars above and below
      {1700, 1300, {50, 50, 1600, 1200}},  // a whole 1600 x 1200 nearly fills it: exact
      {3300, 2500, {50, 50, 3200, 2400}},  // twice that
      {1599, 1200, {0, 0, 1599, 1199}},    // just short of it: the largest 4:3
      {2560, 1440, {320, 0, 1920, 1440}},  // 1600 x 1200 would waste a sixth: sharp
      {3840, 2160, {480, 0, 2880, 2160}},  // a 4K screen, filled
      {400, 300, {0, 0, 400, 300}},        // too small for 1x: still whole and centred
      {800, 300, {200, 0, 400, 300}},     {500, 900, {0, 262, 500, 375}}, {1, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::FitPicture(c.w, c.h), c.view) << c.w << "x" << c.h;
  }
  EXPECT_TRUE(host::IsWholeMultiple(host::FitPicture(1700, 1300)));
  EXPECT_FALSE(host::IsWholeMultiple(host::FitPicture(960, 720)));
  // The first window: as large as comfortably fits, with room for its frame.
  const struct {
    int desktop_w, desktop_h, w, h;
  } windows[] = {
      {1920, 1080, 1320, 990}, {1366, 768, 880, 660},    {1280, 1024, 1240, 930},
      {800, 600, 680, 510},    {3840, 2160, 2760, 2070}, {1680, 1300, 1600, 1200},
  };
  for (const auto& d : windows) {
    int w, h;
    host::DefaultWindowSize(d.desktop_w, d.desktop_h, w, h);
    EXPECT_EQ(std::pair(w, h), std::pair(d.w, d.h)) << d.desktop_w << "x" << d.desktop_h;
  }
}

TEST(LiveLayout, ScalerKeepsPixelsSharpAndBlendsOnlyAtTheirEdges) {
  // A frame of distinct colours per pixel row and column stripes.
  std::vector<uint8_t> rgb(320 * 400 * 3);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = &rgb[(size_t(y) * 320 + size_t(x)) * 3];
      p[0] = uint8_t(y / 2);  // rows of two lines, as in mode 13h
      p[1] = uint8_t(x % 2 ? 200 : 0);
      p[2] = 77;
    }
  }
  auto pixel = [](const std::vector<uint32_t>& out, int width, int x, int y, int c) {
    return int((out[size_t(y) * size_t(width) + size_t(x)] >> (16 - 8 * c)) & 0xFF);
  };
  for (auto [w, h] :
       {std::pair{960, 720}, std::pair{1600, 1200}, std::pair{1000, 750}, std::pair{2880, 2160}}) {
    host::SharpScaler scaler;
    scaler.Configure(w, h);
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0xDEADBEEF);
    scaler.Scale(rgb.data(), out.data(), size_t(w), 16, 8, 0);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; x += 7) {
        // The middle of every source pixel has its colour exactly.
        int wx = int((x + 0.5) * w / 320.0), wy = int((2 * y + 1.0) * h / 400.0);
        ASSERT_EQ(pixel(out, w, wx, wy, 0), y) << w << "x" << h << " at " << x << "," << y;
        ASSERT_EQ(pixel(out, w, wx, wy, 1), x % 2 ? 200 : 0);
        ASSERT_EQ(pixel(out, w, wx, wy, 2), 77);
      }
    }
    // Whole multiples have no blended pixels at all; otherwise a column
    // stripe is at most one output pixel of blend wide.
    int blended = 0;
    for (int x = 0; x < w; ++x) {
      int g = pixel(out, w, x, h / 2, 1);
      blended += g != 0 && g != 200;
    }
    if (w % 320 == 0) {
      EXPECT_EQ(blended, 0) << w;
    } else {
      EXPECT_LE(blended, 320) << w;
    }
  }
}

TEST(LiveLayout, ScalerAveragesWhatItReducesAndTakesAnySource) {
  // 4 x 2 blocks of one colour each: reduced to 1 x 1 per block they keep
  // it; between blocks the colours mix by area.
  const int sw = 8, sh = 4;
  std::vector<uint8_t> rgb(size_t(sw) * sh * 3);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      uint8_t* p = &rgb[(size_t(y) * sw + size_t(x)) * 3];
      p[0] = x < 4 ? 200 : 0;
      p[1] = y < 2 ? 100 : 0;
      p[2] = 50;
    }
  }
  host::SharpScaler scaler;
  scaler.Configure(sw, sh, 2, 2);
  std::vector<uint32_t> out(4);
  scaler.Scale(rgb.data(), out.data(), 2, 16, 8, 0);
  EXPECT_EQ(out, (std::vector<uint32_t>{0xC86432, 0x006432, 0xC80032, 0x000032}));
  scaler.Configure(sw, sh, 1, 1);
  scaler.Scale(rgb.data(), out.data(), 1, 16, 8, 0);
  EXPECT_EQ(out[0], 0x643232u);  // the average of the four blocks
}

TEST(LiveLayout, ScreenshotsNeverReplaceAFile) {
  test::TempDir dir;
  const std::tm t = test::CivilTm(2024, 2, 29, 23, 5, 9);
  EXPECT_EQ(host::ScreenshotName(t, 0), "poemshow-20240229-230509.png");
  EXPECT_EQ(host::ScreenshotName(t, 2), "poemshow-20240229-230509-2.png");
  std::vector<uint8_t> rgb(320 * 400 * 3, 9);
  dir.Write("poemshow-20240229-230509.png", {1, 2, 3});
  std::string error;
  std::string first = host::SaveScreenshot(rgb, 320, 400, dir.str(), t, error);
  std::string second = host::SaveScreenshot(rgb, 320, 400, dir.str(), t, error);
  EXPECT_EQ(std::filesystem::path(first).filename(), "poemshow-20240229-230509-1.png") << error;
  EXPECT_EQ(std::filesystem::path(second).filename(), "poemshow-20240229-230509-2.png") << error;
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "poemshow-20240229-230509.png"), 3u);
  EXPECT_GT(std::filesystem::file_size(first), 100u);
  EXPECT_TRUE(host::SaveScreenshot({}, 320, 400, dir.str(), t, error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
