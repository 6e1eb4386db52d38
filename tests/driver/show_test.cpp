// The whole show on the simulated PC: the order and length of its steps, the
// screens it shows, the final volume fade, and how it ends.
#include "driver/show.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/vga.h"
#include "player/state.h"
#include "screen/glyphs.h"
#include "support/mod_builder.h"

namespace {

// Samples every 35th frame (about two a second) and keeps the number of its
// pixels in colour entry 1 of the default palette, (0, 0, 42).
class TextColourSink : public pc::FrameSink {
 public:
  bool WantsFrame(pc::Subticks) override { return ++asked_ % 35 == 0; }
  void OnFrame(const pc::Frame& frame) override {
    if (frame.text_mode) return;
    const uint8_t blue = (42 << 2) | (42 >> 4);
    int count = 0;
    for (size_t i = 0; i + 2 < frame.rgb.size(); i += 3) {
      count += frame.rgb[i] == 0 && frame.rgb[i + 1] == 0 && frame.rgb[i + 2] == blue;
    }
    if (count > 0) counts.insert(count);
  }
  std::set<int> counts;

 private:
  int asked_ = 0;
};

struct ShowRun {
  int exit_code = -1;
  std::string output;
  std::vector<std::string> steps;  // the timeline, each event shortened
  std::vector<int> volumes;        // MasterVolume at each timer interrupt, repeats folded
  pc::Subticks last_zero_volume_from = 0;
  pc::Subticks end_of_show = 0;  // the last text mode set
  bool vector_restored = false;
  double pit_rate_hz = 0.0;
  std::set<int> text_pixel_counts;
};

std::string Shorten(const std::string& text) {
  if (text.find("retrace waits") != std::string::npos) return text.substr(0, text.find(','));
  if (text.starts_with("DOS ")) return text.substr(0, 8);
  if (text.starts_with("mode ") || text.starts_with("wait ")) {
    return text.substr(0, text.find(" ("));
  }
  return text;
}

ShowRun RunShow(const std::string& input, uint32_t memory_kib = 640) {
  std::istringstream in(input);
  std::ostringstream out;
  const test::TempDir empty_folder;  // no poemtune.mod in it
  pc::MachineConfig config;
  config.console_in = &in;
  config.console_out = &out;
  config.dos_directory = empty_folder.str();
  config.memory_kib = memory_kib;
  pc::Machine machine(config);
  TextColourSink sink;
  machine.SetFrameSink(&sink);
  ShowRun run;
  // Every timer interrupt ends with 20h to port 20h: a look at the volume
  // the player would read.
  machine.SetPortTrace([&](const pc::PortAccess& access) {
    if (access.port != 0x20 || !access.write) return;
    const int volume = PlayerState.MasterVolume;
    if (run.volumes.empty() || run.volumes.back() != volume) {
      run.volumes.push_back(volume);
      if (volume == 0) run.last_zero_volume_from = access.time;
    }
  });
  run.exit_code = machine.Run([] { ShowProgram(); });
  run.output = out.str();
  for (const pc::TimelineEntry& entry : machine.timeline().entries()) {
    const std::string step = Shorten(entry.text);
    if (step.find("display stores") != std::string::npos) continue;
    if (step.starts_with("Runtime error")) continue;
    // A run of equal events is one entry with a repeat count.
    run.steps.insert(run.steps.end(), entry.repeats, step);
    if (step == "mode 03h set") run.end_of_show = entry.time;
  }
  run.vector_restored = machine.GetVector(0x08) == pc::Machine::BiosTimerHandler();
  run.pit_rate_hz = machine.pit_rate_hz();
  run.text_pixel_counts = sink.counts;
  return run;
}

// The screens and effects, from the first mode 13h set to the last fade.
std::vector<std::string> ShowSteps() {
  return {"mode 13h set",     "wait 2500 ms", "64 retrace waits", "wait 500 ms",
          "CRTC 09h := 46h",  "mode 03h set", "mode 13h set",     "wait 12000 ms",
          "64 retrace waits", "wait 500 ms",  "CRTC 09h := 46h",  "mode 03h set",
          "mode 13h set",     "wait 4500 ms", "64 retrace waits"};
}

// The text mode, then StopPlayback: timer rate, vector, DOS date and time.
std::vector<std::string> StopSteps() {
  return {"mode 03h set",
          "PIT counter 0: divisor 65536 from the next reload",
          "INT 08h vector := BIOS timer handler",
          "DOS date",
          "DOS time",
          "program end, exit code 0"};
}

std::vector<std::string> FadeSteps() {
  return std::vector<std::string>(36, "wait 75 ms");
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

int LetterPixels(int first_line, int line_count) {
  int pixels = 0;
  for (int line = first_line; line < first_line + line_count; ++line) {
    for (const char* c = ScreenTextTable[line]; *c != '\0'; ++c) {
      if (GlyphIndex(*c) < 0) continue;
      for (uint8_t value : GlyphFont[GlyphIndex(*c)]) pixels += value;
    }
  }
  return pixels;
}

constexpr double kBiosTimerHz = 1193182.0 / 65536.0;

TEST(Show, NoSoundRunsEveryScreenInSilence) {
  const ShowRun run = RunShow("3\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "Choose sound device\n1: GUS\n2: SB\n3: No sound\nChoice: ");
  // No module opened, no timer or vector touched.
  EXPECT_EQ(run.steps,
            Join({ShowSteps(), FadeSteps(), {"mode 03h set", "program end, exit code 0"}}));
  EXPECT_TRUE(run.vector_restored);
  EXPECT_NEAR(run.pit_rate_hz, kBiosTimerHz, 0.01);

  // Volume 35 down to 0, one value per 75 ms wait, the last wait after 0.
  std::vector<int> expected = {0};
  for (int volume = 35; volume >= 0; --volume) expected.push_back(volume);
  EXPECT_EQ(run.volumes, expected);
  const double last_wait_s =
      double(run.end_of_show - run.last_zero_volume_from) / (1193182.0 * 256.0);
  EXPECT_GT(last_wait_s, 0.075 - 1.0 / kBiosTimerHz);
  EXPECT_LE(last_wait_s, 0.076);

  // Each of the three screens was seen whole in colour 1, every pixel row on
  // two scan lines.
  EXPECT_EQ(run.text_pixel_counts,
            (std::set<int>{2 * LetterPixels(kTitleLine, 1), 2 * LetterPixels(kFirstPoemLine, 8),
                           2 * LetterPixels(kClosingLine, 1)}));
}

TEST(Show, SoundBlasterWithoutModuleStillRunsTheWholeShow) {
  const ShowRun run = RunShow("2\n2\n");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> start = {"file open \"poemtune.mod\" (failed)",
                                          "PIT counter 0: divisor 74 from the next reload",
                                          "INT 08h vector := program handler"};
  EXPECT_EQ(run.steps, Join({start, ShowSteps(), FadeSteps(), StopSteps()}));
  EXPECT_TRUE(run.vector_restored);
  EXPECT_NEAR(run.pit_rate_hz, kBiosTimerHz, 0.01);
  ASSERT_FALSE(run.volumes.empty());
  EXPECT_EQ(run.volumes.front(), 35);
  EXPECT_EQ(run.volumes.back(), 0);
}

TEST(Show, AnswersOutsideTheMenuStillStopThePlaybackTheyStarted) {
  for (const char* input : {"7\n1\n", "1\n9\n"}) {
    SCOPED_TRACE(input);
    const ShowRun run = RunShow(input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(PlayerState.DeviceType, 0);  // nothing was selected
    EXPECT_EQ(PlaybackStarted, 1);
    ASSERT_GE(run.steps.size(), 6u);
    EXPECT_EQ(run.steps[0], "file open \"poemtune.mod\" (failed)");
    // StopPlayback ran after the text mode came back: timer, vector and the
    // DOS clock put back.
    const std::vector<std::string> tail(run.steps.end() - 6, run.steps.end());
    EXPECT_EQ(tail, StopSteps());
    EXPECT_TRUE(run.vector_restored);
    EXPECT_NEAR(run.pit_rate_hz, kBiosTimerHz, 0.01);
  }
}

TEST(Show, TooLittleMemoryEndsBeforeTheMenu) {
  const ShowRun run = RunShow("3\n", 160);  // 60 KiB of heap
  EXPECT_EQ(run.exit_code, 203);
  EXPECT_EQ(run.output.find("Choose"), std::string::npos);
  EXPECT_NE(run.output.find("203"), std::string::npos);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"program end, exit code 203"}));
}

}  // namespace
