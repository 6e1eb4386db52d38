// The contact sheet finds the show's key moments in its pictures.
#include "host/record/contact_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/record/captures.h"
#include "record/process.h"
#include "record/show_run.h"
#include "support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

using Kind = host::SheetMoment::Kind;

// Tests the contact sheet at three levels: fed with the frames of a whole show run in this
// process, through a direct call that draws a label into a small pixel buffer, and through the
// poemshow program writing a file. The in-process test takes the moments the sheet picked and
// compares their times with the waits recorded in the same run's timeline. Both tests that run the
// show are skipped when the module is not there.
constexpr size_t kFrameBytes = size_t{pc::Frame::kGraphicsWidth} * pc::Frame::kHeight * 3;

// The time that the show's first BIOS wait of `ms` milliseconds spans.
struct Span {
  pc::Subticks from = 0;
  pc::Subticks to = 0;
};
// WaitTime gives 0 when no wait has exactly this length, so the span would then start at time 0.
// Multiplying before dividing keeps fractions of a second: 2500 ms spans two and a half seconds.
Span Wait(const test::ShowRun& run, uint32_t ms) {
  const pc::Subticks at = run.WaitTime(ms);
  return {at, at + ms * pc::kSubticksPerSecond / 1000};
}

TEST(ContactSheet, FindsTheShowsStillsPlasmaAndEnd) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  host::ContactSheet sheet((dir.path() / "sheet.png").string(), false);
  const test::ShowRun run = test::RunShowInProcess(&sheet);
  ASSERT_EQ(run.exit_code, 0);
  // The sheet is finished with a black picture of graphics size, stamped with the time the run
  // ended.
  pc::Frame last;
  last.time = run.end;
  last.rgb.assign(kFrameBytes, 0);
  ASSERT_TRUE(host::Finish(sheet, last).ok());

  const std::vector<host::SheetMoment>& m = sheet.moments();
  std::vector<Kind> kinds;
  for (const host::SheetMoment& moment : m) kinds.push_back(moment.kind);
  const std::vector<Kind> expected = {Kind::kText,   Kind::kStill, Kind::kMotion,
                                      Kind::kMotion, Kind::kStill, Kind::kMotion,
                                      Kind::kMotion, Kind::kStill, Kind::kBlack};
  // Must stop the test on a mismatch, since the checks below index m[0] to m[8].
  ASSERT_EQ(kinds, expected);
  // Each lies where the show's timeline says its scene is: the answered
  // menu before the title.
  const Span title = Wait(run, 2500);
  const Span poem = Wait(run, 12000);
  const Span closing = Wait(run, 4500);
  auto inside = [](pc::Subticks t, pc::Subticks from, pc::Subticks to) {
    return t >= from && t <= to;
  };
  EXPECT_LT(m[0].time, title.from);
  EXPECT_EQ(m[0].width, pc::Frame::kTextWidth);
  EXPECT_TRUE(inside(m[1].time, title.from, title.to));
  EXPECT_TRUE(inside(m[2].time, title.to, poem.from) && inside(m[3].time, title.to, poem.from));
  EXPECT_TRUE(inside(m[4].time, poem.from, poem.to));
  EXPECT_TRUE(inside(m[5].time, poem.to, closing.from) && inside(m[6].time, poem.to, closing.from));
  EXPECT_TRUE(inside(m[7].time, closing.from, closing.to));
  EXPECT_GT(m[8].time, run.WaitTime(75));
  // Both moments were only checked against the same window, so their order needs its own check.
  EXPECT_LT(m[2].time, m[3].time);

  // Four tiles a row with a label under each.
  int width = 0;
  int height = 0;
  sheet.Render(width, height);
  // An 8-pixel margin on the left, then four tiles each followed by 8 more pixels.
  EXPECT_EQ(width, 8 + 4 * (host::ContactSheet::kTileWidth + 8));
  // Nine moments at four a row fill three rows; the height must exceed three bare tiles to leave
  // room for the labels.
  EXPECT_GT(height, 3 * host::ContactSheet::kTileHeight);
  EXPECT_TRUE(fs::exists(dir.path() / "sheet.png"));
}

TEST(ContactSheet, LabelsAreDrawnInTheFont) {
  // "1" is a column down the middle with a foot; "." a block at the bottom.
  const uint8_t ink[3] = {255, 255, 255};
  std::vector<uint8_t> rgb(12 * 7 * 3, 0);
  host::DrawLabel(rgb, 12, 7, 0, 0, "1.", 1, ink);
  // Reading the first colour byte is enough because the ink is white on a zeroed buffer.
  auto lit = [&rgb](int x, int y) { return rgb[(size_t(y) * 12 + x) * 3] != 0; };
  for (int y = 0; y < 7; ++y) EXPECT_TRUE(lit(2, y)) << y;
  EXPECT_TRUE(lit(1, 6) && lit(3, 6) && !lit(0, 3) && !lit(4, 3));
  // The second character starts at column 6, after five columns of glyph and one of gap, so the
  // dot covers columns 7 and 8.
  EXPECT_TRUE(lit(7, 5) && lit(8, 6) && !lit(7, 0));
}

TEST(ContactSheet, WrittenByPoemshowAndNeverOverAFile) {
  if (!fs::exists(test::ShippedModule())) GTEST_SKIP() << "no shipped module";
  test::TempDir dir;
  test::ProgramRun run;
  run.args = {test::BinaryDir() + "/poemshow", "--headless", "--fast", "--contact-sheet",
              "sheet.png"};
  run.folder = dir.str();
  run.input = "3\n";
  test::ProgramResult r = test::RunProgram(run);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string png = test::ReadText(dir.path() / "sheet.png");
  // 24 bytes are the PNG signature and the header chunk up to the end of width and height.
  ASSERT_GT(png.size(), 24u);
  // Starts at offset 1 because the signature's first byte is not a letter.
  EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
  // The same run again in the same folder now meets the existing sheet.png: it must fail and leave
  // the bytes unchanged.
  r = test::RunProgram(run);
  EXPECT_EQ(r.exit_code, 73);
  EXPECT_EQ(test::ReadText(dir.path() / "sheet.png"), png);
}

}  // namespace
