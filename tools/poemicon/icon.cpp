#include "tools/poemicon/icon.h"

#include <algorithm>
#include <sstream>

#include "driver/show.h"
#include "pc/cmos.h"
#include "pc/machine.h"
#include "screen/glyphs.h"

namespace poemicon {

namespace {

// The show with no sound, to a frame of its first plasma run.
class PlasmaFrame : public pc::FrameSink {
 public:
  static constexpr double kAt_s = 6.5;
  bool WantsFrame(pc::Subticks time) override {
    return rgb.empty() && double(time) / double(pc::kSubticksPerSecond) >= kAt_s;
  }
  void OnFrame(const pc::Frame& frame) override { rgb = frame.rgb; }
  std::vector<uint8_t> rgb;
};

std::vector<uint8_t> Plasma() {
  std::istringstream in("3\n");
  std::ostringstream out;
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.rtc_start = pc::ReproducibleRtcStart();
  config.sb.present = false;
  config.gus.present = false;
  pc::Machine machine(config);
  PlasmaFrame frame;
  machine.SetFrameSink(&frame);
  machine.Run([] { ShowProgram(); });
  return frame.rgb;
}

}  // namespace

std::vector<uint8_t> RenderIcon(int size) {
  static const std::vector<uint8_t> plasma = Plasma();
  std::vector<uint8_t> icon(size_t(size) * size_t(size) * 4, 0);
  // The square of the frame from its middle (320 of its 400 lines), each
  // icon pixel the average of what it covers.
  constexpr int kSquare = pc::Frame::kGraphicsWidth;
  constexpr int kTop = (pc::Frame::kHeight - kSquare) / 2;
  const uint8_t(&glyph)[kGlyphBytes] = GlyphFont[GlyphIndex('N')];
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int x0 = x * kSquare / size, x1 = std::max(x0 + 1, (x + 1) * kSquare / size);
      const int y0 = y * kSquare / size, y1 = std::max(y0 + 1, (y + 1) * kSquare / size);
      int sum[3] = {};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p =
              &plasma[(size_t(kTop + sy) * pc::Frame::kGraphicsWidth + size_t(sx)) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      const int n = (x1 - x0) * (y1 - y0);
      uint8_t* out = &icon[(size_t(y) * size_t(size) + size_t(x)) * 4];
      for (int c = 0; c < 3; ++c) out[c] = uint8_t(sum[c] / n);
      out[3] = 255;
      // The letter as the show draws it (its lit columns 3..13 and rows 8..12,
      // at their own proportions) across the middle of the icon, white on a
      // darkened band of the plasma.
      constexpr double kWidth = 0.76, kHeight = kWidth * 5 / 11;
      const double band_top = 0.5 - kHeight / 2 - 0.06, band_bottom = 0.5 + kHeight / 2 + 0.06;
      const double fy = (y + 0.5) / size, fx = (x + 0.5) / size;
      if (fy >= band_top && fy < band_bottom) {
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(out[c] / 4);
      }
      const double gx = 3 + 11 * (fx - (0.5 - kWidth / 2)) / kWidth;
      const double gy = 8 + 5 * (fy - (0.5 - kHeight / 2)) / kHeight;
      if (gx >= 3 && gx < 14 && gy >= 8 && gy < 13 && glyph[int(gy) * kGlyphSize + int(gx)] != 0) {
        out[0] = out[1] = out[2] = 255;
      }
    }
  }
  return icon;
}

}  // namespace poemicon
