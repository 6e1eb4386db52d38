// A module played on the simulated PC: what the play tells its listener (the
// rows as they start, where a pass ends, where the play ends) and how a play
// that cannot go on ends.
#include "lib/modplay/play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/mod_builder.h"

namespace {

// Two orders; the second breaks off after row 1 (D00) and jumps back to
// order 1 (B01), so a pass is order 0 in full, then order 1's two rows.
std::vector<uint8_t> JumpBackModule() {
  test::ModBuilder mod;
  mod.SetOrders({0, 1});
  mod.SetSampleData(0, std::vector<uint8_t>(64, 0x40));
  mod.SetNote(0, 0, 0, 1, 12);
  mod.SetCell(1, 1, 1, 0, 0, 0xB, 0x01);
  return mod.Bytes();
}

class Recorder : public modplay::Listener {
 public:
  void OnStart(pc::Subticks time) override {
    events.push_back("start");
    start = time;
  }
  void OnInterrupt(const pc::Machine&) override { ++interrupts; }
  void OnPassEnd(uint32_t pass, double) override {
    events.push_back("pass " + std::to_string(pass));
  }
  void OnRow(const modplay::Row& row) override {
    rows.push_back(row);
    if (row.new_order) events.push_back("order " + std::to_string(row.order));
  }
  void OnEnd(pc::Subticks time) override {
    events.push_back("end");
    end = time;
  }
  bool StopWanted() override { return stop_after_rows != 0 && rows.size() >= stop_after_rows; }

  std::vector<std::string> events;
  std::vector<modplay::Row> rows;
  pc::Subticks start = 0;
  pc::Subticks end = 0;
  uint64_t interrupts = 0;
  size_t stop_after_rows = 0;
};

TEST(ModPlay, FollowsTheSongPositionToTheEndOfThePasses) {
  for (modplay::Card card : {modplay::Card::kSoundBlaster, modplay::Card::kGus}) {
    SCOPED_TRACE(card == modplay::Card::kGus ? "GUS" : "Sound Blaster");
    Recorder recorder;
    modplay::Settings settings;
    settings.card = card;
    settings.passes = 2;
    const modplay::Result result = modplay::Play(JumpBackModule(), settings, recorder, nullptr);
    ASSERT_EQ(result.outcome, modplay::Outcome::kPlayed);
    const std::vector<std::string> wanted = {"start",   "order 0", "order 1", "pass 1",
                                             "order 1", "pass 2",  "end"};
    EXPECT_EQ(recorder.events, wanted);
    ASSERT_EQ(recorder.rows.size(), 64u + 2 + 2);
    EXPECT_EQ(result.report.rows, recorder.rows.size());
    EXPECT_EQ(result.report.passes, 2u);
    // Rows as the song position reached them: the jump's row is shown where
    // it was played, the first cell as the loader converted it.
    const modplay::Row& jump = recorder.rows[65];
    EXPECT_EQ(jump.order, 1);
    EXPECT_EQ(jump.pattern, 1);
    EXPECT_EQ(jump.row, 1);
    EXPECT_EQ(jump.cells[1][2], 0xB);
    EXPECT_EQ(recorder.rows[0].cells[0][0], 1);   // sample 1
    EXPECT_EQ(recorder.rows[0].cells[0][1], 13);  // note index of C-2
    // The first pass ends where the second starts; the play where pass 2 ends.
    EXPECT_DOUBLE_EQ(result.report.pass_s, recorder.rows[66].at_s);
    EXPECT_DOUBLE_EQ(result.report.length_s,
                     double(recorder.end - recorder.start) / pc::kSubticksPerSecond);
    EXPECT_GT(recorder.interrupts, recorder.rows.size());
  }
}

TEST(ModPlay, ABoundInSecondsEndsThePlayThere) {
  Recorder recorder;
  modplay::Settings settings;
  settings.seconds = 0.5;
  const modplay::Result result = modplay::Play(JumpBackModule(), settings, recorder, nullptr);
  ASSERT_EQ(result.outcome, modplay::Outcome::kPlayed);
  EXPECT_EQ(recorder.end - recorder.start,
            static_cast<pc::Subticks>(std::llround(0.5 * pc::kSubticksPerSecond)));
  EXPECT_DOUBLE_EQ(result.report.length_s, 0.5);
  EXPECT_EQ(result.report.passes, 0u);
}

TEST(ModPlay, APlayThatCannotGoOnSaysWhy) {
  const std::vector<uint8_t> module = JumpBackModule();
  std::vector<uint8_t> six = module;
  std::copy_n("6CHN", 4, six.begin() + 1080);
  const std::vector<uint8_t> cut(module.begin(), module.end() - 10);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t stop_after_rows;
    modplay::Outcome outcome;
    int exit_code;
  };
  const Case cases[] = {
      {"refused by the loader", six, 0, modplay::Outcome::kNotLoaded, 0},
      {"cut inside the samples", cut, 0, modplay::Outcome::kRunError, 100},
      {"stopped by the listener", module, 3, modplay::Outcome::kStopped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.stop_after_rows = c.stop_after_rows;
    const modplay::Result result = modplay::Play(c.bytes, {}, recorder, nullptr);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.report.passes, 0u);
  }
}

}  // namespace
