// The plasma: wave tables, CRT controller and palette set-up, the count of
// frames for a line limit, and where the interlaced lines land.
#include "screen/plasma.h"

#include <gtest/gtest.h>

#include <climits>

#include "pc/vga.h"
#include "screen/screen_machine.h"
#include "screen/vga.h"

namespace {

using screen_test::ScreenMachine;

constexpr double kDivisor = 40.74;

TEST(PlasmaTables, ListedValuesAndRanges) {
  uint8_t cos_table[kPlasmaCosEntries];
  uint8_t sin_table[kPlasmaSinEntries];
  BuildPlasmaTables(kDivisor, kDivisor, cos_table, sin_table);
  const int cos_cases[][2] = {{0, 127}, {64, 64}, {128, 1}, {256, 127}, {384, 1}};
  for (const auto& c : cos_cases) EXPECT_EQ(cos_table[c[0]], c[1]) << c[0];
  const int sin_cases[][2] = {{0, 128}, {1, 130}, {64, 228}, {128, 128}, {192, 28}, {255, 126}};
  for (const auto& c : sin_cases) EXPECT_EQ(sin_table[c[0]], c[1]) << c[0];
  for (uint8_t v : cos_table) EXPECT_TRUE(v >= 1 && v <= 127);
  for (uint8_t v : sin_table) EXPECT_TRUE(v >= 28 && v <= 228);
}

// Display stores of one Plasma call.
uint64_t PlasmaStores(int32_t limit) {
  ScreenMachine m;
  uint64_t stores = 0;
  EXPECT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    const uint64_t before = m.machine().display_accesses();
    Plasma(kDivisor, kDivisor, limit);
    stores = m.machine().display_accesses() - before;
  }),
            0);
  return stores;
}

TEST(Plasma, FramesDrawnForALineLimit) {
  // The count of lines is tested after whole frames of 101 lines.
  const uint64_t one_frame = PlasmaStores(0);
  struct Case {
    int32_t limit;
    uint64_t frames;
  };
  const Case cases[] = {{100, 1}, {101, 2}, {-1, 1}, {INT32_MIN, 1}, {50000, 496}};
  for (const Case& c : cases) {
    EXPECT_EQ(PlasmaStores(c.limit), one_frame + (c.frames - 1) * 16160u) << c.limit;
  }
}

TEST(Plasma, CrtControllerKeepsBitsSevenToFive) {
  const uint8_t cases[][2] = {{0x41, 0x46}, {0xBF, 0xA6}, {0x00, 0x06}};
  for (const auto& c : cases) {
    ScreenMachine m;
    ASSERT_EQ(m.machine().Run([&] {
      SetGraphicsMode();
      PortOut(0x3D4, 0x09);
      PortOut(0x3D5, c[0]);
      m.RecordPorts({0x3D4, 0x3D5});
      Plasma(kDivisor, kDivisor, 0);
    }),
              0);
    const auto& a = m.accesses();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(a[0].write && a[0].port == 0x3D4 && a[0].value == 0x09);
    EXPECT_TRUE(!a[1].write && a[1].port == 0x3D5 && a[1].value == c[0]);
    EXPECT_TRUE(a[2].write && a[2].port == 0x3D5 && a[2].value == c[1]);
    EXPECT_EQ(m.machine().vga().crtc(0x09), c[1]);
  }
}

TEST(Plasma, PaletteRampGoesToTheDacUnmasked) {
  ScreenMachine m;
  ASSERT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    m.RecordPorts({0x3C8, 0x3C9});
    Plasma(kDivisor, kDivisor, 0);
  }),
            0);
  const auto& a = m.accesses();
  ASSERT_EQ(a.size(), 1u + 768u);
  EXPECT_TRUE(a[0].write && a[0].port == 0x3C8 && a[0].value == 5);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(a[1 + 3 * i].value, i);
    EXPECT_EQ(a[2 + 3 * i].value, i / 3);
    EXPECT_EQ(a[3 + 3 * i].value, i / 9);
  }
  // Entry (5 + i) mod 256 holds triple i, 6 bits kept.
  const pc::Vga& vga = m.machine().vga();
  EXPECT_EQ(vga.dac(5, 0), 0);
  EXPECT_EQ(vga.dac(4, 0), 63);  // i = 255
  EXPECT_EQ(vga.dac(4, 1), 21);
  EXPECT_EQ(vga.dac(4, 2), 28);
  EXPECT_EQ(vga.dac(255, 0), 250 % 64);
}

// Display memory after Plasma with a limit; offsets 64000.. are marked FFh
// first, as the plasma's clear does not reach them.
std::vector<uint8_t> WindowAfter(int32_t limit) {
  ScreenMachine m;
  EXPECT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    for (uint32_t offset = 64000; offset < 65536; ++offset) {
      m.SetByte(kDisplaySegment, static_cast<uint16_t>(offset), 0xFF);
    }
    Plasma(kDivisor, kDivisor, limit);
  }),
            0);
  EXPECT_EQ(m.machine().vga().scan_lines_per_row(), 7u);
  std::vector<uint8_t> window(65536);
  for (uint32_t offset = 0; offset < 65536; ++offset) {
    window[offset] = m.Byte(kDisplaySegment, static_cast<uint16_t>(offset));
  }
  return window;
}

bool Drawn(uint8_t value) {
  return value >= 2 && value <= 254;
}

TEST(Plasma, FirstFrameIsOddAndWrapsLineZeroToTheWindowEnd) {
  const std::vector<uint8_t> w = WindowAfter(0);
  for (uint32_t offset = 64000; offset < 65216; ++offset) ASSERT_EQ(w[offset], 0xFF) << offset;
  for (uint32_t offset = 65216; offset < 65536; ++offset) {
    if (offset % 2 == 0) {
      EXPECT_TRUE(Drawn(w[offset])) << offset;
    } else {
      EXPECT_EQ(w[offset], 0xFF) << offset;
    }
  }
  // Line l on row l - 1 at the columns of l's parity: row 0 odd columns,
  // row 99 even columns, row 100 untouched.
  for (int x = 0; x < 320; ++x) {
    EXPECT_EQ(Drawn(w[x]), x % 2 == 1) << x;
    EXPECT_EQ(Drawn(w[99 * 320 + x]), x % 2 == 0) << x;
    EXPECT_EQ(w[100 * 320 + x], 0) << x;
  }
}

TEST(Plasma, TwoFramesCoverRowsZeroToNinetyNine) {
  const std::vector<uint8_t> w = WindowAfter(101);
  for (uint32_t offset = 0; offset < 32000; ++offset) ASSERT_TRUE(Drawn(w[offset])) << offset;
  for (int x = 0; x < 320; ++x) EXPECT_EQ(Drawn(w[32000 + x]), x % 2 == 0) << x;
  for (uint32_t offset = 32320; offset < 64000; ++offset) ASSERT_EQ(w[offset], 0) << offset;
}

}  // namespace
