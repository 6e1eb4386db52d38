#include "tools/modgen/pass.h"

#include "lib/modfile/module_file.h"
#include "lib/modplay/play.h"
#include "pc/machine.h"

namespace modgen {

namespace {

// Counts the timer interrupts of the play up to the end of its first pass,
// and the timer periods the player asked for its ticks: the count a tick
// writes is the one the timer takes up at the interrupt after it.
class PassClock : public modplay::Listener {
 public:
  void OnInterrupt(const pc::Machine& machine) override {
    if (interrupts_ > 0) asked_pit_ticks_ += machine.pit_divisor();
    ++interrupts_;
  }
  void OnPassEnd(uint32_t pass, double) override {
    if (pass != 1) return;
    // This pass-end interrupt starts the second pass.
    pass_interrupts_ = interrupts_ - 1;
    pass_pit_ticks_ = asked_pit_ticks_;
  }

  uint64_t pass_interrupts() const { return pass_interrupts_; }
  uint64_t pass_pit_ticks() const { return pass_pit_ticks_; }

 private:
  uint64_t interrupts_ = 0;
  uint64_t asked_pit_ticks_ = 0;
  uint64_t pass_interrupts_ = 0;
  uint64_t pass_pit_ticks_ = 0;
};

struct Measured {
  bool complete = false;
  uint64_t rows = 0;
  PassClock clock;
};

Measured PlayOnePass(const std::vector<uint8_t>& module, modplay::Card card) {
  modplay::Settings settings;
  settings.card = card;
  settings.passes = 1;
  settings.longest_s = kLongestPass_s;
  Measured m;
  const modplay::Result result = modplay::Play(module, settings, m.clock, nullptr);
  m.complete = result.outcome == modplay::Outcome::kPlayed && result.report.passes >= 1;
  m.rows = result.report.rows;
  return m;
}

}  // namespace

PassTiming MeasurePass(const std::vector<uint8_t>& module) {
  PassTiming timing;
  const modfile::Verdict verdict = modfile::Inspect(modfile::Read(module));
  if (verdict.playability != modfile::Playability::kPlayable) return timing;
  // The software-mixed path mixes one sample per timer interrupt.
  const Measured soft = PlayOnePass(module, modplay::Card::kSoundBlaster);
  const Measured gus = PlayOnePass(module, modplay::Card::kGus);
  timing.soft_seconds = double(soft.clock.pass_interrupts()) / modplay::kOutputRate_hz;
  timing.gus_seconds = double(gus.clock.pass_pit_ticks()) / pc::kPitHz;
  timing.rows_played = static_cast<int>(soft.rows);
  timing.complete = soft.complete && gus.complete && soft.rows == gus.rows;
  return timing;
}

}  // namespace modgen
