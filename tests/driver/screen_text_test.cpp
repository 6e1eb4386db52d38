// What the show's three screens read: the frames it scans out while each
// screen is held, read back glyph by glyph with the font, give the title,
// the eight poem lines and the closing line, each at its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/show.h"
#include "pc/machine.h"
#include "screen/glyphs.h"
#include "support/mod_builder.h"

namespace {

constexpr int kWidth = pc::Frame::kGraphicsWidth;
constexpr int kLinesPerRow = 2;  // mode 13h: every pixel row on two scan lines

// The pictures scanned out at a few moments of the run.
class Snapshots : public pc::FrameSink {
 public:
  explicit Snapshots(std::vector<double> times_s) : times_s_(std::move(times_s)) {
    pictures.resize(times_s_.size());
  }
  bool WantsFrame(pc::Subticks time) override {
    const double t = double(time) / double(pc::kSubticksPerSecond);
    return next_ < times_s_.size() && t >= times_s_[next_];
  }
  void OnFrame(const pc::Frame& frame) override { pictures[next_++] = frame.rgb; }
  std::vector<std::vector<uint8_t>> pictures;

 private:
  std::vector<double> times_s_;
  size_t next_ = 0;
};

// Whether pixel (x, y) of the 320 x 200 picture is lit; a cell of the last
// line reaches below the picture, where nothing is lit.
bool Lit(const std::vector<uint8_t>& rgb, int x, int y) {
  if (y >= 200) return false;
  const size_t at = (size_t(y) * kLinesPerRow * kWidth + size_t(x)) * 3;
  return rgb[at] != 0 || rgb[at + 1] != 0 || rgb[at + 2] != 0;
}

// Reads one line of text whose cells start at (x origin 1, y origin `y0`):
// each 16 x 16 cell is matched against the font; an empty cell is a space,
// anything else is '?'. Trailing spaces are cut.
std::string ReadLine(const std::vector<uint8_t>& rgb, int y0) {
  std::string text;
  for (int cell = 0; 1 + 17 * cell + 17 < kWidth; ++cell) {
    const int x0 = 1 + 17 * cell + 2;  // the cell's first column
    bool empty = true;
    for (int r = 0; r < 16 && empty; ++r) {
      for (int c = 0; c < 16 && empty; ++c) empty = !Lit(rgb, x0 + c, y0 + 1 + r);
    }
    if (empty) {
      text += ' ';
      continue;
    }
    char found = '?';
    for (char letter = 'A'; letter <= 'Z' && found == '?'; ++letter) {
      const int glyph = GlyphIndex(letter);
      if (glyph < 0) continue;
      bool same = true;
      for (int r = 0; r < 16 && same; ++r) {
        for (int c = 0; c < 16 && same; ++c) {
          same = Lit(rgb, x0 + c, y0 + 1 + r) == (GlyphFont[glyph][r * 16 + c] != 0);
        }
      }
      if (same) found = letter;
    }
    text += found;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows of the picture with any lit pixel.
std::vector<int> LitRows(const std::vector<uint8_t>& rgb) {
  std::vector<int> rows;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (Lit(rgb, x, y)) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

TEST(ScreenText, TheScreensReadAsThePoemAtTheirPlaces) {
  // Held screens: the title from 0.04 s, the poem from 9.6 s, the closing
  // line from 29.4 s (no sound: the menu answer 3).
  Snapshots snapshots({1.5, 15.0, 31.0});
  std::istringstream in("3\n");
  std::ostringstream out;
  const test::TempDir empty_folder;
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.dos_directory = empty_folder.str();
  pc::Machine machine(config);
  machine.SetFrameSink(&snapshots);
  ASSERT_EQ(machine.Run([] { ShowProgram(); }), 0);

  struct Line {
    int screen;
    int y0;
    const char* text;
  };
  const Line lines[] = {
      {0, 90, "      NOCTURNE"},      {1, 10, "AN OLD MACHINE"},    {1, 35, "WAKES AND HUMS"},
      {1, 60, "ITS GLASS GLOWS"},     {1, 85, "FOUR SMALL VOICES"}, {1, 110, "SING FROM WIRES"},
      {1, 135, "OF ROOMS LONG GONE"}, {1, 160, "IT REMEMBERS YOU"}, {1, 185, "AND SINGS AGAIN"},
      {2, 90, "  NOW IT SLEEPS"},
  };
  std::vector<std::vector<int>> expected_rows(3);
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    ASSERT_FALSE(snapshots.pictures[line.screen].empty());
    EXPECT_EQ(ReadLine(snapshots.pictures[line.screen], line.y0), line.text);
    // Letters sit on rows 9 to 13 of their cells.
    for (int r = 9; r <= 13; ++r) expected_rows[line.screen].push_back(line.y0 + r);
  }
  for (int screen = 0; screen < 3; ++screen) {
    SCOPED_TRACE(screen);
    EXPECT_EQ(LitRows(snapshots.pictures[screen]), expected_rows[screen]) << "nothing else lit";
  }
}

}  // namespace
