// The VGA: DAC, CRT controller, input status timing and the scan-out.
#include "pc/vga.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/platform.h"
#include "pc/text_font.h"
#include "pc_fixture.h"

namespace {

using pctest::TestMachine;

class FrameCatcher : public pc::FrameSink {
 public:
  void OnFrame(const pc::Frame& frame) override {
    last = frame;
    ++count;
  }
  pc::Frame last;
  int count = 0;
};

// Red component of scan line `line`, column 0.
int RedAt(const pc::Frame& f, int line) {
  return f.rgb[static_cast<size_t>(line) * 320 * 3];
}

TEST(Vga, DacKeepsSixBitsAndWrapsItsIndex) {
  TestMachine t;
  t.Run([&] {
    BiosSetVideoMode(0x13);
    PortOut(0x3C8, 255);
    for (uint8_t v : {0xFF, 0x40, 0x3F, 0x81, 0x02, 0x03}) PortOut(0x3C9, v);
    EXPECT_EQ(t.machine.vga().dac(255, 0), 0x3F);
    EXPECT_EQ(t.machine.vga().dac(255, 1), 0x00);
    EXPECT_EQ(t.machine.vga().dac(255, 2), 0x3F);
    EXPECT_EQ(t.machine.vga().dac(0, 0), 0x01);  // wrapped to entry 0
    PortOut(0x3C7, 255);
    EXPECT_EQ(PortIn(0x3C9), 0x3F);
    EXPECT_EQ(PortIn(0x3C9), 0x00);
    EXPECT_EQ(PortIn(0x3C9), 0x3F);
    EXPECT_EQ(PortIn(0x3C9), 0x01);  // entry 0 next
    EXPECT_EQ(PortIn(0x3C6), 0xFF);
  });
}

TEST(Vga, ModeSetLoadsTheDefaultPaletteAndClears) {
  TestMachine t;
  t.Run([&] {
    PokeByte(0xA000, 100, 9);
    BiosSetVideoMode(0x13);
    pc::Vga& vga = t.machine.vga();
    EXPECT_EQ(PeekByte(0xA000, 100), 0);
    EXPECT_EQ(vga.crtc(9), 0x41);
    auto entry = [&vga](int i) {
      return std::vector<int>{vga.dac(uint8_t(i), 0), vga.dac(uint8_t(i), 1),
                              vga.dac(uint8_t(i), 2)};
    };
    EXPECT_EQ(entry(1), (std::vector<int>{0, 0, 42}));
    EXPECT_EQ(entry(6), (std::vector<int>{42, 21, 0}));
    EXPECT_EQ(entry(15), (std::vector<int>{63, 63, 63}));
    EXPECT_EQ(entry(23), (std::vector<int>{24, 24, 24}));
    EXPECT_EQ(entry(32), (std::vector<int>{0, 0, 63}));
    EXPECT_EQ(entry(33), (std::vector<int>{16, 0, 63}));
    EXPECT_EQ(entry(104), (std::vector<int>{0, 0, 28}));  // fourth run starts at 104
    EXPECT_EQ(entry(247), (std::vector<int>{11, 12, 16}));
    EXPECT_EQ(entry(248), (std::vector<int>{0, 0, 0}));
    BiosSetVideoMode(0x03);
    EXPECT_EQ(PeekWord(0xB800, 0), 0x0720);
    EXPECT_EQ(PeekWord(0xB800, 2 * 80 * 25 - 2), 0x0720);
  });
}

TEST(Vga, RetraceComesAt70HzForTwoScanLines) {
  TestMachine t;
  t.Run([&] {
    // Count the starts of retrace and the polls inside it over one second.
    int starts = 0;
    int polls_in_retrace = 0;
    bool before = false;
    pc::Subticks end = t.machine.now_subticks() + pc::kPitHz * pc::kSubticksPerTick;
    while (t.machine.now_subticks() < end) {
      uint8_t status = PortIn(0x3DA);
      bool retrace = status & 0x08;
      if (retrace) {
        ++polls_in_retrace;
        EXPECT_TRUE(status & 0x01);  // retrace lies in the blanking
      }
      if (retrace && !before) ++starts;
      before = retrace;
    }
    EXPECT_EQ(starts, 70);
    // Two lines of 31.469 kHz are 63.6 us: about 76 polls of one tick.
    EXPECT_NEAR(polls_in_retrace / 70.0, 76.0, 2.0);
  });
}

TEST(Vga, ScanOutShowsEachRowOnMaximumScanLinePlusOneLines) {
  TestMachine t;
  FrameCatcher frames;
  t.machine.SetFrameSink(&frames);
  t.Run([&] {
    BiosSetVideoMode(0x13);
    // Row r gets colour r + 1 (a default-palette entry) in column 0.
    for (uint16_t row = 0; row < 200; ++row) PokeByte(0xA000, uint16_t(row * 320), uint8_t(row));
    PortOut(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
      PortOut(0x3C9, uint8_t(i & 63));
      PortOut(0x3C9, 0);
      PortOut(0x3C9, 0);
    }
    BiosWait(0, 30000);
    ASSERT_GT(frames.count, 0);
    EXPECT_FALSE(frames.last.text_mode);
    // Register 41h: 200 rows on two lines each.
    for (int line : {0, 1, 2, 3, 397, 398, 399}) {
      int v = (line / 2) & 63;
      EXPECT_EQ(RedAt(frames.last, line), (v << 2) | (v >> 4)) << line;
    }
    // Register 46h (bits 7..5 kept): rows 0..57, seven lines each, row 57 on one.
    PortOut(0x3D4, 9);
    PortOut(0x3D5, uint8_t((PortIn(0x3D5) & 0xE0) | 6));
    EXPECT_EQ(t.machine.vga().crtc(9), 0x46);
    BiosWait(0, 30000);
    for (int line : {0, 6, 7, 13, 392, 398, 399}) {
      int v = (line / 7) & 63;
      EXPECT_EQ(RedAt(frames.last, line), (v << 2) | (v >> 4)) << line;
    }
    EXPECT_EQ(399 / 7, 57);
  });
}

TEST(Vga, FramesAreOnlyConvertedWhenWanted) {
  class Picky : public FrameCatcher {
   public:
    bool WantsFrame(pc::Subticks) override { return (++asked % 10) == 0; }
    int asked = 0;
  } sink;
  TestMachine t;
  t.machine.SetFrameSink(&sink);
  t.Run([] { BiosWait(0x000F, 0x4240); });  // one second
  EXPECT_EQ(sink.asked, 70);
  EXPECT_EQ(sink.count, 7);
  EXPECT_TRUE(sink.last.text_mode);  // the power-on text mode
}

// Text mode: cells of 9 x 16 dots, the colours of the attribute through the
// attribute controller's palette and the DAC, the ninth column, the cursor
// and blinking cells in their phases. Each case is one cell and a scan line
// of it, in a frame shown with the blink on or off.
TEST(Vga, TextModeScansOutCellsOfNineBySixteenDots) {
  struct Rgb {
    uint8_t r, g, b;
  };
  constexpr Rgb kBlack{0, 0, 0}, kBlue{0, 0, 170}, kGrey{170, 170, 170}, kYellow{255, 255, 85},
      kWhite{255, 255, 255}, kBrown{170, 85, 0}, kBrightBlue{85, 85, 255};
  struct Case {
    const char* what;
    uint8_t character, attribute;
    int glyph_line;
    bool blink_on;  // the frame falls in the blink's on phase
    bool cursor;    // the cursor is at this cell
    Rgb foreground, background;
    bool ninth_repeats;  // the ninth column repeats the eighth
  };
  const Case cases[] = {
      {"yellow on blue", 'A', 0x1E, 7, true, false, kYellow, kBlue, false},
      {"brown is DAC entry 20", 'W', 0x06, 9, true, false, kBrown, kBlack, false},
      {"line character: ninth column repeated", 0xC4, 0x07, 7, true, false, kGrey, kBlack, true},
      {"block: ninth column repeated", 0xDB, 0x07, 3, true, false, kGrey, kBlack, true},
      {"above C0h..DFh: ninth column blank", 0xE0, 0x07, 8, true, false, kGrey, kBlack, false},
      {"blinking cell, on phase", 'B', 0x9F, 6, true, false, kWhite, kBlue, false},
      {"blinking cell, off phase: background only", 'B', 0x9F, 6, false, false, kBlue, kBlue,
       false},
      {"cursor underline, all nine dots", ' ', 0x07, 13, true, true, kGrey, kBlack, false},
      {"cursor underline, its last line", ' ', 0x07, 14, true, true, kGrey, kBlack, false},
      {"cursor, off phase", ' ', 0x07, 13, false, true, kGrey, kBlack, false},
      {"cursor spares the lines above it", ' ', 0x07, 12, true, true, kGrey, kBlack, false},
  };
  class Keeper : public pc::FrameSink {
   public:
    void OnFrame(const pc::Frame& frame) override {
      const bool phase = (frame.number / pc::Vga::kCursorBlinkFrames) % 2 == 0;
      const bool cells = (frame.number / pc::Vga::kCellBlinkFrames) % 2 == 0;
      // A frame where cursor and cells are both on, and one where both are off.
      if (phase && cells) on = frame;
      if (!phase && !cells) off = frame;
    }
    pc::Frame on, off;
  } keeper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    t.machine.SetFrameSink(&keeper);
    constexpr int kRow = 3, kColumn = 5;
    t.Run([&] {
      BiosSetVideoMode(0x03);
      const uint16_t at = uint16_t((kRow * 80 + kColumn) * 2);
      PokeByte(0xB800, at, c.character);
      PokeByte(0xB800, uint16_t(at + 1), c.attribute);
      const uint16_t cursor = c.cursor ? uint16_t(kRow * 80 + kColumn) : 0;
      PortOut(0x3D4, 0x0E);
      PortOut(0x3D5, uint8_t(cursor >> 8));
      PortOut(0x3D4, 0x0F);
      PortOut(0x3D5, uint8_t(cursor));
      BiosWait(0x0007, 0xA120);  // half a second: both phases seen
    });
    const pc::Frame& f = c.blink_on ? keeper.on : keeper.off;
    ASSERT_TRUE(f.text_mode);
    ASSERT_EQ(f.width, 720);
    ASSERT_EQ(f.height, 400);
    const int line = kRow * 16 + c.glyph_line;
    const uint8_t bits = pc::kTextFont[c.character][c.glyph_line];
    for (int dot = 0; dot < 9; ++dot) {
      const bool lit = dot < 8 ? ((bits >> (7 - dot)) & 1) != 0 : c.ninth_repeats && (bits & 1);
      const Rgb want = c.cursor ? (c.blink_on && c.glyph_line >= 13 ? c.foreground : kBlack)
                       : lit    ? c.foreground
                                : c.background;
      const uint8_t* p = &f.rgb[(size_t(line) * 720 + size_t(kColumn * 9 + dot)) * 3];
      EXPECT_EQ(p[0], want.r) << "dot " << dot;
      EXPECT_EQ(p[1], want.g) << "dot " << dot;
      EXPECT_EQ(p[2], want.b) << "dot " << dot;
    }
  }
  // Without the blink (attribute mode control bit 3 cleared through port
  // 3C0h), bit 7 is the bright background: light blue behind white.
  TestMachine t;
  t.machine.SetFrameSink(&keeper);
  t.Run([&] {
    PokeByte(0xB800, 0, ' ');
    PokeByte(0xB800, 1, 0x9F);
    PortIn(0x3DA);
    PortOut(0x3C0, 0x10);
    PortOut(0x3C0, 0x04);
    EXPECT_EQ(t.machine.vga().attribute(0x10), 0x04);
    PortOut(0x3D4, 0x0A);
    PortOut(0x3D5, 0x20);  // no cursor
    BiosWait(0x0007, 0xA120);
  });
  for (const pc::Frame* f : {&keeper.on, &keeper.off}) {
    EXPECT_EQ(f->rgb[0], kBrightBlue.r);
    EXPECT_EQ(f->rgb[1], kBrightBlue.g);
    EXPECT_EQ(f->rgb[2], kBrightBlue.b);
  }
}

}  // namespace
