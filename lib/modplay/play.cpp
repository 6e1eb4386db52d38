#include "lib/modplay/play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <sstream>

#include "driver/platform.h"
#include "output/playback.h"
#include "pc/cmos.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"

namespace modplay {

namespace {

constexpr uint16_t kSbPort = 0x220;
constexpr uint16_t kGusPort = 0x240;
constexpr uint16_t kDacPort = 0x378;
constexpr uint8_t kTimerVector = 0x08;
constexpr const char* kDosName = "POEMTUNE.MOD";

double ToSeconds(pc::Subticks time) {
  return double(time) / pc::kSubticksPerSecond;
}

// One play: what was asked, and how it goes.
class Session {
 public:
  Session(const Settings& settings, Listener& listener, pc::Machine& machine)
      : settings_(settings),
        listener_(listener),
        machine_(machine),
        longest_(FromSeconds(settings.longest_s)),
        software_(settings.card != Card::kGus) {}

  // The program the machine runs.
  void Program();
  // The timer interrupt: the player's handler, with the song position followed.
  void OnInterrupt();
  [[gnu::noinline]] void FollowInterrupt();

  Outcome outcome() const { return outcome_; }
  // On the machine's thread, once the program is over.
  void KeepLimits() { report_.limits = PlayerLimitHits; }
  Report report() const {
    Report r = report_;
    if (end_known_ && started_) r.length_s = ToSeconds(end_ - t0_);
    return r;
  }

 private:
  void EndPlay(pc::Subticks at) {
    done_ = true;
    end_known_ = true;
    end_ = at;
    listener_.OnEnd(at);
  }
  void OnTick(pc::Subticks now, uint16_t row_before, uint16_t order_before);
  Row RowAt(pc::Subticks now, uint16_t order, uint16_t row, bool new_order) const;
  double Progress() const;

  const Settings& settings_;
  Listener& listener_;
  pc::Machine& machine_;
  // The longest play without `seconds`, in virtual time (asked at every
  // interrupt, so worked out once).
  const pc::Subticks longest_;
  const bool software_;  // the mixed path: a tick every SamplesPerTick interrupts
  // Interrupts that are no tick go straight to the player's handler (the
  // Sound Blaster's path, when the listener wants no OnInterrupt).
  bool straight_on_ = false;
  // Before this time no interrupt can end the play (the end of --seconds,
  // or the longest play).
  pc::Subticks deadline_ = 0;
  InterruptHandler inner_ = nullptr;  // the player's handler
  bool started_ = false;
  pc::Subticks t0_ = 0;
  pc::Subticks end_ = 0;
  bool end_known_ = false;
  bool done_ = false;
  bool have_row_ = false;
  uint16_t last_order_ = 0;
  Report report_;
  Outcome outcome_ = Outcome::kPlayed;
};

// The machine calls an interrupt handler as a plain function, so the tap
// finds its session here: the session of the play whose program runs on
// this thread (the machine's CPU thread, as the player's records are).
// ActiveSession sets it for the time of the program and clears it after.
constinit thread_local Session* g_active_session = nullptr;

class ActiveSession {
 public:
  explicit ActiveSession(Session& session) { g_active_session = &session; }
  ~ActiveSession() { g_active_session = nullptr; }
  ActiveSession(const ActiveSession&) = delete;
  ActiveSession& operator=(const ActiveSession&) = delete;
};

void TapInterrupt() {
  g_active_session->OnInterrupt();
}

Row Session::RowAt(pc::Subticks now, uint16_t order, uint16_t row, bool new_order) const {
  Row r;
  r.time = now;
  r.at_s = ToSeconds(now - t0_);
  r.order = order;
  r.pattern = PlayerState.CurrentPattern;
  r.row = row;
  r.new_order = new_order;
  const uint16_t pattern = PlayerState.CurrentPattern;
  if (pattern < kMaxPatterns && Song.PatternData[pattern].segment != 0) {
    r.has_cells = true;
    const FarPtr block = Song.PatternData[pattern];
    const uint8_t* memory = machine_.memory();
    for (int c = 0; c < kChannelCount; ++c) {
      const uint16_t at =
          static_cast<uint16_t>(block.offset + (PlayerState.RowOffset & 0x3F0) + 4 * c);
      for (int b = 0; b < 4; ++b) {
        r.cells[static_cast<size_t>(c)][static_cast<size_t>(b)] =
            memory[pc::Machine::Linear(block.segment, static_cast<uint16_t>(at + b))];
      }
    }
  }
  return r;
}

// A tick has just run at `now`; `row_before` and `order_before` are the song
// position it started from.
void Session::OnTick(pc::Subticks now, uint16_t row_before, uint16_t order_before) {
  if (PlayerState.Tick != 0) {
    listener_.OnTick(now);
    return;
  }
  // A row starts. It enters an order when the row count ran past 63, as
  // after the last row, a pattern break or a position jump; the order is the
  // next one, back to 0 at the song's length or past the order table.
  const bool entered_order = static_cast<uint16_t>(row_before + 1) > 63;
  uint16_t order = order_before;
  if (entered_order) {
    order = static_cast<uint16_t>(order_before + 1);
    if (order == Song.SongLength || order >= 128) order = 0;
  }
  const uint16_t row = static_cast<uint16_t>((PlayerState.RowOffset & 0x3F0) >> 4);
  if (entered_order && have_row_ && order <= last_order_) {
    ++report_.passes;
    if (report_.passes == 1) report_.pass_s = ToSeconds(now - t0_);
    listener_.OnPassEnd(report_.passes, ToSeconds(now - t0_));
    if (settings_.seconds == 0 && report_.passes >= settings_.passes) {
      EndPlay(now);
      return;
    }
  }
  have_row_ = true;
  last_order_ = order;
  ++report_.rows;
  listener_.OnRow(RowAt(now, order, row, entered_order));
  listener_.OnTick(now);
}

void Session::OnInterrupt() {
  // Most interrupts of the Sound Blaster's path are no tick and cannot end
  // the play: they go straight on, as in FollowInterrupt without the
  // listener (and this way costs next to nothing).
  if (done_ ||
      (straight_on_ && machine_.now_subticks() < deadline_ && PlayerState.SampleCountdown != 1)) {
    inner_();
    return;
  }
  FollowInterrupt();
}

void Session::FollowInterrupt() {
  const pc::Subticks now = machine_.now_subticks();
  if (!started_) {
    started_ = true;
    t0_ = now;
    straight_on_ = software_ && !listener_.WantsInterrupts();
    listener_.OnStart(now);
    if (settings_.seconds > 0) {
      end_known_ = true;
      end_ = now + FromSeconds(settings_.seconds);
      deadline_ = end_;
    } else {
      deadline_ = now + longest_;
    }
  }
  const bool tick_due = !software_ || PlayerState.SampleCountdown == 1;
  const uint16_t row_before = PlayerState.Row;
  const uint16_t order_before = PlayerState.OrderIndex;
  if (!done_) listener_.OnInterrupt(machine_);
  inner_();
  if (done_) return;
  if (end_known_ && now >= end_) {
    EndPlay(end_);
    return;
  }
  if (!end_known_ && settings_.seconds == 0 && now - t0_ >= longest_) {
    report_.hit_longest = true;
    EndPlay(now);
    return;
  }
  if (tick_due) OnTick(now, row_before, order_before);
}

double Session::Progress() const {
  if (!started_) return 0;
  const double at = ToSeconds(machine_.now_subticks() - t0_);
  if (settings_.seconds > 0) return std::min(1.0, at / settings_.seconds);
  const double in_pass =
      Song.SongLength > 0 ? std::min(1.0, double(PlayerState.OrderIndex) / Song.SongLength) : 0;
  return std::min(1.0, (report_.passes + in_pass) / double(settings_.passes));
}

void Session::Program() {
  pc::Machine& m = machine_;
  uint16_t device = 1;
  uint16_t port = kSbPort;
  if (settings_.card == Card::kGus) {
    device = 2;
    port = kGusPort;
  } else if (settings_.card == Card::kDac) {
    device = 0;
    port = kDacPort;
  }
  if (SelectDevice(device, port) == 0) {
    outcome_ = Outcome::kNoCard;
    return;
  }
  PlayerState.MasterVolume = settings_.volume;
  if (LoadModule(kDosName) == 0) {
    outcome_ = Outcome::kNotLoaded;
    return;
  }
  // The tap goes in before the first interrupt can reach the player.
  const bool were_enabled = DisableInterrupts();
  const uint16_t playing = StartPlayback(kOutputRate_hz);
  inner_ = GetInterruptVector(kTimerVector);
  if (playing != 0) SetInterruptVector(kTimerVector, TapInterrupt);
  RestoreInterrupts(were_enabled);
  if (playing == 0) {
    outcome_ = Outcome::kNotStarted;
    StopPlayback();
    return;
  }
  report_.started = true;
  // Long enough that the loop costs nothing beside the play, short enough
  // that a stop is seen at once (a few hundred microseconds of host time).
  const pc::Subticks step = FromSeconds(0.1);
  auto last_progress = std::chrono::steady_clock::now();
  while (!done_) {
    if (listener_.StopWanted()) {
      outcome_ = Outcome::kStopped;
      break;
    }
    m.WaitUntil(m.now_subticks() + step);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress > std::chrono::milliseconds(100)) {
      last_progress = now;
      listener_.OnProgress(Progress(), started_ ? ToSeconds(m.now_subticks() - t0_) : 0);
    }
  }
  // Let the card render past the end before it is stopped.
  m.WaitUntil(m.now_subticks() + FromSeconds(0.05));
  StopPlayback();
}

}  // namespace

pc::Subticks FromSeconds(double seconds) {
  return static_cast<pc::Subticks>(std::llround(seconds * pc::kSubticksPerSecond));
}

Result Play(const std::vector<uint8_t>& module, const Settings& settings, Listener& listener,
            pc::AudioSink* sink) {
  pc::MachineConfig config;
  config.dos_files = {{kDosName, module}};
  config.rtc_start = pc::ReproducibleRtcStart();
  std::istringstream no_input;
  std::ostringstream console;
  config.console_in = &no_input;
  config.console_out = &console;
  config.sb.port = kSbPort;
  config.gus.port = kGusPort;
  config.dac.port = kDacPort;
  pc::Machine machine(config);
  machine.SetAudioSink(sink);

  Session session(settings, listener, machine);
  Result result;
  result.exit_code = machine.Run([&session] {
    const ActiveSession active(session);
    struct Keep {
      Session& session;
      ~Keep() { session.KeepLimits(); }
    } keep{session};
    session.Program();
  });
  machine.SetAudioSink(nullptr);
  result.outcome = session.outcome();
  if (result.outcome == Outcome::kPlayed && result.exit_code != 0) {
    result.outcome = Outcome::kRunError;
  }
  result.report = session.report();
  return result;
}

}  // namespace modplay
