// The whole show on the simulated PC: the order and length of its steps, the
// screens it shows, the final volume fade, and how it ends.
#include "driver/show.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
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

namespace tl = pc::timeline;

// A timeline event with only the fields that the show's order decides:
// which mode, which wait, how many retrace waits; a DOS date or time without
// its value (that comes from the clock).
struct Step {
  pc::TimelineEvent event;
  bool operator==(const Step&) const = default;
  friend void PrintTo(const Step& step, std::ostream* out) { *out << pc::TimelineText(step.event); }
};

Step Mode(uint8_t mode) {
  return {tl::ModeSet{mode, 0}};
}
Step WaitMs(uint32_t ms) {
  return {tl::Wait{ms * 1000, 0}};
}
Step RetraceWaits(uint64_t count) {
  return {tl::Activity{count, 0, 0, 0, 0}};
}

// The step of a timeline entry; none for activity with display stores and
// no retrace waits, and for a run-time error (the exit code tells it).
std::optional<Step> StepOf(const pc::TimelineEntry& entry) {
  if (const auto* mode = entry.As<tl::ModeSet>()) return Mode(mode->mode);
  if (const auto* wait = entry.As<tl::Wait>()) return Step{tl::Wait{wait->requested_us, 0}};
  if (const auto* activity = entry.As<tl::Activity>()) {
    if (activity->retrace_waits > 0) return RetraceWaits(activity->retrace_waits);
    if (activity->display_stores > 0) return std::nullopt;
    return Step{tl::Activity{0, activity->dac_index_writes, activity->dac_values, 0, 0}};
  }
  if (entry.As<tl::DosDate>()) return Step{tl::DosDate{}};
  if (entry.As<tl::DosTime>()) return Step{tl::DosTime{}};
  if (entry.As<tl::RunError>()) return std::nullopt;
  return Step{entry.event};
}

struct ShowRun {
  int exit_code = -1;
  std::string output;
  std::vector<Step> steps;   // the timeline's steps
  std::vector<int> volumes;  // MasterVolume at each timer interrupt, repeats folded
  pc::Subticks last_zero_volume_from = 0;
  pc::Subticks end_of_show = 0;  // the last text mode set
  bool vector_restored = false;
  double pit_rate_hz = 0.0;
  std::set<int> text_pixel_counts;
  // The show's records as it ended (the run's own, on its thread).
  uint16_t device_type = 0;
  uint8_t playback_started = 0;
};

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
  run.exit_code = machine.Run([&run] {
    try {
      ShowProgram();
    } catch (...) {  // ExitProgram's end
      run.device_type = PlayerState.DeviceType;
      run.playback_started = PlaybackStarted;
      throw;
    }
  });
  run.output = out.str();
  for (const pc::TimelineEntry& entry : machine.timeline().entries()) {
    const std::optional<Step> step = StepOf(entry);
    if (!step) continue;
    // A run of equal events is one entry with a repeat count.
    run.steps.insert(run.steps.end(), entry.repeats, *step);
    if (*step == Mode(0x03)) run.end_of_show = entry.time;
  }
  run.vector_restored = machine.GetVector(0x08) == pc::Machine::BiosTimerHandler();
  run.pit_rate_hz = machine.pit_rate_hz();
  run.text_pixel_counts = sink.counts;
  return run;
}

// The screens and effects, from the first mode 13h set to the last fade.
std::vector<Step> ShowSteps() {
  const Step taller_rows{tl::CrtcWrite{0x09, 0x46}};
  return {Mode(0x13),  WaitMs(2500), RetraceWaits(64), WaitMs(500),      taller_rows,
          Mode(0x03),  Mode(0x13),   WaitMs(12000),    RetraceWaits(64), WaitMs(500),
          taller_rows, Mode(0x03),   Mode(0x13),       WaitMs(4500),     RetraceWaits(64)};
}

// The text mode, then StopPlayback: timer rate, vector, DOS date and time.
std::vector<Step> StopSteps() {
  return {Mode(0x03),
          {tl::PitDivisorPending{65536}},
          {tl::VectorSet{0x08, tl::Handler::kBiosTimer}},
          {tl::DosDate{}},
          {tl::DosTime{}},
          {tl::ProgramEnd{0}}};
}

std::vector<Step> FadeSteps() {
  return std::vector<Step>(36, WaitMs(75));
}

// The module's open, the timer at the output rate and the player's handler.
std::vector<Step> StartSteps() {
  return {{tl::FileOpen{"poemtune.mod", false}},
          {tl::PitDivisorPending{74}},
          {tl::VectorSet{0x08, tl::Handler::kProgram}}};
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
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
  EXPECT_EQ(run.steps, Join({ShowSteps(), FadeSteps(), {Mode(0x03), {tl::ProgramEnd{0}}}}));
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
  EXPECT_EQ(run.steps, Join({StartSteps(), ShowSteps(), FadeSteps(), StopSteps()}));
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
    EXPECT_EQ(run.device_type, 0);  // nothing was selected
    EXPECT_EQ(run.playback_started, 1);
    ASSERT_GE(run.steps.size(), 6u);
    EXPECT_EQ(run.steps[0], StartSteps()[0]);
    // StopPlayback ran after the text mode came back: timer, vector and the
    // DOS clock put back.
    const std::vector<Step> tail(run.steps.end() - 6, run.steps.end());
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
  EXPECT_EQ(run.steps, (std::vector<Step>{{tl::ProgramEnd{203}}}));
}

}  // namespace
