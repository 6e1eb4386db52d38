#include "lib/poemplay/render.h"

#include <array>
#include <cmath>
#include <set>

#include "host/common/status.h"
#include "lib/poemplay/capture.h"
#include "lib/poemplay/encoder.h"
#include "pc/device.h"

namespace poemplay {

namespace {

// The GUS's output rate with the player's fourteen voices.
constexpr uint32_t kGusRate_hz = 44100;

bool Level8(modplay::Card card) {
  return card != modplay::Card::kGus;
}

// One Sound Blaster level per timer interrupt: the timer's period.
constexpr pc::Subticks kLevelPeriod = pc::Subticks{modplay::kOutputDivisor} * pc::kSubticksPerTick;

// The effect command of a cell as the trace writes it ("A", "E9"), or "".
std::string EffectName(const std::array<uint8_t, 4>& cell) {
  const uint8_t effect = cell[2] & 0x0F;
  const uint8_t param = cell[3];
  if (effect == 0 && param == 0) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string name(1, kHex[effect]);
  if (effect == 0xE) name += kHex[param >> 4];
  return name;
}

// Follows the play: the sound the capture holds belongs to the render up to
// each tick that does not end it; the effects of the rows played; the
// observer's rows, progress and stop.
class RenderListener : public modplay::Listener {
 public:
  RenderListener(SoundCapture& capture, Observer* observer)
      : capture_(capture), observer_(observer) {}

  void OnStart(pc::Subticks time) override { capture_.SetStart(time); }
  void OnPassEnd(uint32_t pass, double at_s) override {
    if (observer_) observer_->OnPassEnd(pass, at_s);
  }
  void OnRow(const modplay::Row& row) override {
    if (observer_) observer_->OnRow(row);
    if (row.has_cells) {
      for (const std::array<uint8_t, 4>& cell : row.cells) {
        if (std::string name = EffectName(cell); !name.empty()) effects_.insert(name);
      }
    }
  }
  void OnTick(pc::Subticks time) override { capture_.Commit(time); }
  void OnEnd(pc::Subticks time) override { capture_.SetEnd(time); }
  bool StopWanted() override {
    if (observer_ && stop_code_ == 0) stop_code_ = observer_->StopCode();
    return stop_code_ != 0;
  }
  bool WantsInterrupts() const override { return false; }
  void OnProgress(double fraction, double at_s) override {
    if (observer_) observer_->OnProgress(fraction, at_s);
  }

  int stop_code() const { return stop_code_; }
  // In the order of the effect digits, E's commands after E itself.
  std::vector<std::string> effects() const {
    return std::vector<std::string>(effects_.begin(), effects_.end());
  }

 private:
  SoundCapture& capture_;
  Observer* observer_;
  std::set<std::string> effects_;
  int stop_code_ = 0;
};

// The player's counters of the limits a module went beyond, by name.
void AddPlayerLimits(const PlayerLimitHitsRecord& h,
                     std::vector<std::pair<std::string, uint64_t>>& limits) {
  const std::pair<const char*, uint32_t> counters[] = {
      {"PatternNumberRefused", h.PatternNumberRefused},
      {"SampleSizeRefused", h.SampleSizeRefused},
      {"SongLengthClamped", h.SongLengthClamped},
      {"FinetuneMasked", h.FinetuneMasked},
      {"LoopClipped", h.LoopClipped},
      {"LoopDropped", h.LoopDropped},
      {"GusMemoryExceeded", h.GusMemoryExceeded},
      {"OrderWrapped", h.OrderWrapped},
      {"BreakRowClamped", h.BreakRowClamped},
      {"PeriodClamped", h.PeriodClamped},
      {"PeriodIndexWrapped", h.PeriodIndexWrapped},
      {"RetriggerZero", h.RetriggerZero},
      {"NoteWithoutData", h.NoteWithoutData},
      {"MissingPattern", h.MissingPattern},
      {"ReadBeyondEnd", h.ReadBeyondEnd},
      {"MixVolumeLimited", h.MixVolumeLimited},
      {"DspWaitTimeouts", h.DspWaitTimeouts},
  };
  for (const auto& [name, count] : counters) {
    if (count != 0) limits.emplace_back(name, count);
  }
}

// Plays the module on a fresh machine; `capture` gets the card's output.
Outcome PlayOnMachine(const Prepared& module, const Settings& settings, SoundCapture& capture,
                      Observer* observer) {
  modplay::Settings play;
  play.card = settings.card;
  play.volume = settings.volume;
  play.seconds = settings.seconds;
  play.passes = settings.loops;
  play.longest_s = settings.longest_s;
  RenderListener listener(capture, observer);
  const modplay::Result played = modplay::Play(module.bytes, play, listener, &capture);

  Outcome result;
  result.report = played.report;
  result.effects = listener.effects();
  switch (played.outcome) {
    case modplay::Outcome::kPlayed:
      break;
    case modplay::Outcome::kStopped:
      result.code = listener.stop_code();
      result.reason = "stopped";
      break;
    case modplay::Outcome::kNoCard:
      result.code = host::exit_code::kRefused;
      result.reason = "the simulated sound card did not answer";
      break;
    case modplay::Outcome::kNotLoaded:
      result.code = host::exit_code::kRefused;
      result.reason =
          "the player could not load it (it does not fit in the simulated PC's memory or "
          "goes beyond the player's limits)";
      break;
    case modplay::Outcome::kNotStarted:
      result.code = host::exit_code::kRefused;
      result.reason = "the player did not start";
      break;
    case modplay::Outcome::kRunError:
      // The loader ends the program when the file breaks off; the judgement
      // before should have caught that.
      result.code =
          played.exit_code == 100 ? host::exit_code::kNotAModule : host::exit_code::kRefused;
      result.reason =
          "the simulated program ended with run-time error " + std::to_string(played.exit_code);
      break;
  }
  if (result.code == 0) AddPlayerLimits(played.report.limits, result.limits);
  return result;
}

}  // namespace

double LevelRate_hz() {
  return double(pc::kPitHz) / modplay::kOutputDivisor;
}

double SourceRate_hz(modplay::Card card) {
  return Level8(card) ? LevelRate_hz() : double(kGusRate_hz);
}

std::optional<uint64_t> PredictedFrames(const Settings& settings) {
  if (settings.seconds <= 0) return std::nullopt;
  const pc::Subticks duration = modplay::FromSeconds(settings.seconds);
  const uint64_t samples =
      Level8(settings.card)
          ? (duration + kLevelPeriod - 1) / kLevelPeriod
          : (duration * kGusRate_hz + pc::kSubticksPerSecond - 1) / pc::kSubticksPerSecond;
  if (settings.rate_hz == 0) return samples;
  return ResampledFrames(samples, settings.rate_hz, SourceRate_hz(settings.card));
}

SoundFormat FormatFor(const Settings& settings) {
  const bool level8 = Level8(settings.card);
  SoundFormat format;
  format.channels = level8 ? 1 : 2;
  format.bits = settings.rate_hz == 0 && level8 ? 8 : 16;
  if (settings.rate_hz != 0) {
    format.rate_hz = settings.rate_hz;
  } else {
    format.rate_hz = level8 ? static_cast<uint32_t>(std::lround(LevelRate_hz())) : kGusRate_hz;
  }
  return format;
}

Outcome Render(const Prepared& module, const Settings& settings, SampleOutput* output,
               Observer* observer) {
  Outcome result;
  if (!module.playable()) {
    result.code = module.code;
    result.reason = module.reason;
    return result;
  }
  const bool level8 = Level8(settings.card);
  // Without an output the samples go nowhere: the capture still follows
  // the play, as the length and the limits need nothing else.
  struct Nowhere : SampleOutput {
    void Begin(const SoundFormat&, std::optional<uint64_t>) override {}
    void Append(const void*, size_t) override {}
    bool failed() const override { return false; }
  } nowhere;
  Encoder encoder(output ? *output : nowhere, level8, settings.rate_hz, settings.resample_helpers);
  encoder.Configure(SourceRate_hz(settings.card));
  SoundCapture capture(output ? &encoder : nullptr);
  if (settings.seconds > 0) {
    capture.SetDuration(modplay::FromSeconds(settings.seconds), kLevelPeriod);
  }
  result = PlayOnMachine(module, settings, capture, observer);
  if (result.code != 0) return result;
  capture.Finish();
  if (result.report.hit_longest) {
    result.limits.emplace_back("LongestRender", static_cast<uint64_t>(settings.longest_s));
    const std::string longest = std::to_string(static_cast<int>(settings.longest_s));
    if (result.report.passes == 0) {
      result.notes.push_back("the song did not come back to an earlier order within " + longest +
                             " s; the render stops there");
    } else {
      result.notes.push_back("the render stops at its limit of " + longest + " s, after " +
                             std::to_string(result.report.passes) + " of the " +
                             std::to_string(settings.loops) + " passes asked for");
    }
  }
  encoder.Finish();
  result.format = encoder.format();
  result.frames = encoder.frames_out();
  return result;
}

Outcome MeasurePass(const Prepared& module, const Settings& settings, Observer* observer) {
  Outcome result;
  if (!module.playable()) {
    result.code = module.code;
    result.reason = module.reason;
    return result;
  }
  Settings one_pass = settings;
  one_pass.seconds = 0;
  one_pass.loops = 1;
  one_pass.rate_hz = 0;
  SoundCapture capture(nullptr);
  return PlayOnMachine(module, one_pass, capture, observer);
}

}  // namespace poemplay
