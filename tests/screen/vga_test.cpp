// Picture, palette, retrace and wait services on the simulated VGA.
#include "screen/vga.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/vga.h"
#include "screen/screen_machine.h"

namespace {

using screen_test::ScreenMachine;
using Rgb = std::array<uint8_t, 3>;

// The triples FadeToBlack writes, by step (0..63) and entry.
std::vector<std::array<Rgb, 256>> FadeWrites(const std::vector<pc::PortAccess>& accesses) {
  std::vector<std::array<Rgb, 256>> steps;
  int writes = 0;
  uint8_t entry = 0;
  int component = 0;
  Rgb rgb{};
  for (const pc::PortAccess& a : accesses) {
    if (!a.write) continue;
    if (a.port == 0x3C8) {
      entry = static_cast<uint8_t>(a.value);
      component = 0;
    } else if (a.port == 0x3C9) {
      rgb[component++] = static_cast<uint8_t>(a.value);
      if (component == 3) {
        if (writes % 256 == 0) steps.emplace_back();
        steps.back()[entry] = rgb;
        ++writes;
        component = 0;
      }
    }
  }
  return steps;
}

TEST(FadeToBlack, DefaultPaletteStepByStep) {
  ScreenMachine m;
  std::vector<std::array<Rgb, 256>> steps;
  ASSERT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    m.RecordPorts({0x3C7, 0x3C8, 0x3C9, 0x3DA});
    FadeToBlack();
  }),
            0);
  steps = FadeWrites(m.accesses());
  ASSERT_EQ(steps.size(), 64u);
  // Entry 1 is (0, 0, 42): black once 42 steps have run.
  EXPECT_EQ(steps[40][1], (Rgb{0, 0, 1}));
  EXPECT_EQ(steps[41][1], (Rgb{0, 0, 0}));
  // Entry 15 is white: black after 63 steps, not before.
  EXPECT_EQ(steps[61][15], (Rgb{1, 1, 1}));
  EXPECT_EQ(steps[62][15], (Rgb{0, 0, 0}));
  // The 64th step writes back the zeros it reads.
  for (int entry = 0; entry < 256; ++entry) EXPECT_EQ(steps[63][entry], (Rgb{0, 0, 0})) << entry;

  // Each step starts at a retrace: 3DAh polled until bit 3 reads 1, then
  // entry 0 read through 3C7h and written through 3C8h.
  const auto& a = m.accesses();
  size_t first_dac = 0;
  while (a[first_dac].port == 0x3DA) ++first_dac;
  ASSERT_GT(first_dac, 0u);
  EXPECT_NE(a[first_dac - 1].value & 0x08, 0);
  const uint16_t ports[8] = {0x3C7, 0x3C9, 0x3C9, 0x3C9, 0x3C8, 0x3C9, 0x3C9, 0x3C9};
  const bool writes[8] = {true, false, false, false, true, true, true, true};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a[first_dac + i].port, ports[i]) << i;
    EXPECT_EQ(a[first_dac + i].write, writes[i]) << i;
  }
  EXPECT_EQ(a[first_dac].value, 0);
  EXPECT_EQ(a[first_dac + 4].value, 0);
}

TEST(FadeToBlack, BytesAboveSixBitsReadBackMasked) {
  ScreenMachine m;
  ASSERT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    SetPaletteEntry(200, 100, 200, 255);  // the DAC keeps 36, 8, 63
    m.RecordPorts({0x3C8, 0x3C9});
    FadeToBlack();
  }),
            0);
  const auto steps = FadeWrites(m.accesses());
  ASSERT_EQ(steps.size(), 64u);
  EXPECT_EQ(steps[0][200], (Rgb{35, 7, 62}));
  for (int entry = 0; entry < 256; ++entry) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.machine().vga().dac(entry, c), 0) << entry;
  }
}

TEST(Palette, EntryPortOrder) {
  ScreenMachine m;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  ASSERT_EQ(m.machine().Run([&] {
    m.RecordPorts({0x3C7, 0x3C8, 0x3C9});
    SetPaletteEntry(9, 1, 2, 3);
    GetPaletteEntry(9, red, green, blue);
  }),
            0);
  const auto& a = m.accesses();
  ASSERT_EQ(a.size(), 8u);
  const uint16_t ports[8] = {0x3C8, 0x3C9, 0x3C9, 0x3C9, 0x3C7, 0x3C9, 0x3C9, 0x3C9};
  const uint16_t values[8] = {9, 1, 2, 3, 9, 1, 2, 3};
  const bool writes[8] = {true, true, true, true, true, false, false, false};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a[i].port, ports[i]) << i;
    EXPECT_EQ(a[i].value, values[i]) << i;
    EXPECT_EQ(a[i].write, writes[i]) << i;
  }
  EXPECT_EQ((Rgb{red, green, blue}), (Rgb{1, 2, 3}));
}

TEST(WaitMs, AsksTheBiosForMillisecondsTimesThousand) {
  // The BIOS times in steps of 976.5625 us, rounding up; a wait asked as
  // CX:DX = 03E7h:FC18h (65535000 us) lasts 67108 steps.
  struct Case {
    uint16_t ms;
    double min_us;
    double max_us;
  };
  const Case cases[] = {
      {0, 0.0, 10.0}, {1000, 1000000.0, 1000010.0}, {65535, 65535000.0, 65535000.0 + 976.6 + 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    ScreenMachine m;
    double elapsed_us = 0.0;
    ASSERT_EQ(m.machine().Run([&] {
      const double start = m.machine().now_seconds();
      WaitMs(c.ms);
      elapsed_us = (m.machine().now_seconds() - start) * 1e6;
    }),
              0);
    EXPECT_GE(elapsed_us, c.min_us);
    EXPECT_LE(elapsed_us, c.max_us);
  }
}

TEST(Picture, PutPixelOffsetsWrapAtSixtyFourKilobytes) {
  struct Case {
    uint16_t x;
    uint16_t y;
    uint16_t offset;
  };
  const Case cases[] = {{0, 0, 0}, {319, 199, 63999}, {5, 1, 325}, {0, 205, 64}};
  ScreenMachine m;
  uint16_t segment = 0;
  FarPtr block{0xFFFF, 0};
  ASSERT_EQ(m.machine().Run([&] {
    AllocateBuffer();
    segment = BufferSegment;
    block = ScreenBuffer;
    ClearBuffer();
    uint8_t colour = 1;
    for (const Case& c : cases) PutPixel(c.x, c.y, colour++, BufferSegment);
  }),
            0);
  uint8_t colour = 1;
  for (const Case& c : cases) EXPECT_EQ(m.Byte(segment, c.offset), colour++) << c.offset;
  EXPECT_EQ(m.Byte(segment, 63998), 0);
  EXPECT_EQ(block.offset, 0);
  EXPECT_EQ(block.segment, segment);
}

class CornerSink : public pc::FrameSink {
 public:
  void OnFrame(const pc::Frame& frame) override { last = frame; }
  pc::Frame last;
};

TEST(Picture, CopyShowsTheLastByteAtTheBottomRightCorner) {
  ScreenMachine m;
  CornerSink sink;
  m.machine().SetFrameSink(&sink);
  int non_zero = 0;
  ASSERT_EQ(m.machine().Run([&] {
    SetGraphicsMode();
    AllocateBuffer();
    ClearBuffer();
    PokeByte(BufferSegment, 63999, 4);  // default palette: (42, 0, 0)
    CopyBuffer(BufferSegment, kDisplaySegment);
    WaitRetrace();
    WaitRetrace();
    for (uint16_t offset = 0; offset < 64000; ++offset) {
      non_zero += m.Byte(kDisplaySegment, offset) != 0;
    }
    FreeBuffer();
  }),
            0);
  EXPECT_EQ(non_zero, 1);
  EXPECT_EQ(m.Byte(kDisplaySegment, 63999), 4);
  ASSERT_EQ(sink.last.rgb.size(), 320u * 400u * 3u);
  ASSERT_FALSE(sink.last.text_mode);
  const size_t corner = (399u * 320u + 319u) * 3u;
  const size_t left = (399u * 320u + 318u) * 3u;
  EXPECT_EQ(sink.last.rgb[corner], (42 << 2) | (42 >> 4));
  EXPECT_EQ(sink.last.rgb[corner + 1], 0);
  EXPECT_EQ(sink.last.rgb[left], 0);
}

TEST(Picture, NotEnoughMemoryEndsWithHeapOverflow) {
  std::istringstream in;
  std::ostringstream out;
  pc::MachineConfig config = screen_test::QuietConfig(in, out);
  config.memory_kib = 160;  // 60 KiB of heap
  pc::Machine machine(config);
  EXPECT_EQ(machine.Run([] { AllocateBuffer(); }), 203);
}

}  // namespace
