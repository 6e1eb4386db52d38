#include "fuzz/harness/play.h"

#include <sstream>

#include "driver/platform.h"
#include "fuzz/harness/faults.h"
#include "fuzz/harness/load.h"
#include "output/playback.h"
#include "pc/machine.h"
#include "player/module.h"
#include "player/state.h"

namespace fuzz {

namespace {

constexpr uint8_t kTimerVector = 0x08;

// Where the next row start must land, worked out from the state before the
// tick: the row after `Row` (a break beyond the pattern's 64 rows starts the
// next order at row 0), and on an order advance the order after `OrderIndex`
// (0 again at the song length, and at the end of the 128 orders).
struct RowStart {
  bool starts_row = false;
  bool advances_order = false;
  uint16_t row = 0;
  uint16_t order = 0;
};

RowStart NextRowStart() {
  const PlayerStateRecord& ps = PlayerState;
  RowStart next;
  next.starts_row = static_cast<uint16_t>(ps.Tick + 1) >= ps.Speed;
  if (!next.starts_row) return next;
  next.row = static_cast<uint16_t>(ps.Row + 1);
  if (next.row > 63) {
    next.advances_order = true;
    next.row = static_cast<uint16_t>(next.row - 64);
    if (next.row > 63) next.row = 0;
    next.order = static_cast<uint16_t>(ps.OrderIndex + 1);
    if (next.order == Song.SongLength || next.order >= 128) next.order = 0;
  }
  return next;
}

// The player's timer interrupt, watched: the state before each tick tells
// where the tick must go, the state after it is checked.
class PlayWatch {
 public:
  PlayWatch(Path path, const ModuleFacts& facts, InterruptHandler player_handler, Faults& faults)
      : path_(path), facts_(facts), handler_(player_handler), faults_(faults) {}

  void OnInterrupt() {
    const bool tick = path_ == Path::kGus || PlayerState.SampleCountdown == 1;
    const RowStart next = tick ? NextRowStart() : RowStart{};
    handler_();
    if (!tick) return;
    ++ticks_;
    if (next.starts_row && PlayerState.RowOffset != next.row * 16) {
      faults_.Add("tick %u started row %u, wanted row %u", ticks_, PlayerState.RowOffset / 16,
                  next.row);
    }
    if (next.advances_order && PlayerState.CurrentPattern != Song.Orders[next.order]) {
      faults_.Add("tick %u went to pattern %u, wanted pattern %u of order %u", ticks_,
                  PlayerState.CurrentPattern, Song.Orders[next.order], next.order);
    }
    CheckTickState();
  }
  uint32_t ticks() const { return ticks_; }
  InterruptHandler handler() const { return handler_; }

 private:
  // The state a tick leaves: every index the player will use lies inside
  // what the loader filled, every voice ends within the block it plays, and
  // the values keep their documented ranges.
  void CheckTickState() {
    const PlayerStateRecord& ps = PlayerState;
    if (ps.RowOffset > 63 * 16 || ps.RowOffset % 16 != 0) {
      faults_.Add("row offset %u", ps.RowOffset);
    }
    if (ps.CurrentPattern > Song.HighestPattern) faults_.Add("pattern %u", ps.CurrentPattern);
    if (ps.Tick >= ps.Speed && ps.Speed != 0) faults_.Add("tick %u at speed %u", ps.Tick, ps.Speed);
    for (int c = 0; c < kChannelCount; ++c) {
      const ChannelStateRecord& ch = ChannelState;
      if (ch.ChannelSample[c] >= 31 || ch.SampleLatch[c] >= 31) {
        faults_.Add("channel %d sample %u latch %u", c, ch.ChannelSample[c], ch.SampleLatch[c]);
      }
      if (ch.ChannelNote[c] > 35) faults_.Add("channel %d note %u", c, ch.ChannelNote[c]);
      if (ch.VibratoPos[c] > 63 || ch.TremoloPos[c] > 63) faults_.Add("channel %d phase", c);
      if (ch.Volume[c] < 0 || ch.Volume[c] > 255) {
        faults_.Add("channel %d volume %d", c, ch.Volume[c]);
      }
      if (ch.MixVolume[c] < 0 || ch.MixVolume[c] > 255) {
        faults_.Add("channel %d mix volume %d", c, ch.MixVolume[c]);
      }
      if (path_ != Path::kSoftware) continue;
      const uint16_t segment = MixVoice.VoiceSegment[c];
      if (segment == 0) continue;
      int owner = -1;
      for (int s = 0; s < facts_.sample_count; ++s) {
        if (SampleInfo.SampleSegment[s] == segment) owner = s;
      }
      if (owner < 0) {
        faults_.Add("channel %d plays segment %04X of no sample", c, segment);
        continue;
      }
      const uint32_t stored_bytes =
          facts_.module.samples[static_cast<size_t>(owner)].length_bytes();
      if (MixVoice.VoiceEnd[c] > stored_bytes) {
        faults_.Add("channel %d ends at %u beyond the %u bytes of sample %d", c,
                    MixVoice.VoiceEnd[c], stored_bytes, owner);
      }
    }
    // A new timer rate takes effect at the counter's next reload: from the
    // second tick on, the rate is the sequencer's.
    if (path_ == Path::kGus && ticks_ > 1) {
      const uint32_t divisor = pc::Machine::Current()->pit_divisor();
      if (divisor < pc::kPitHz / 102 || divisor > pc::kPitHz / 19) {
        faults_.Add("timer divisor %u outside 19..102 Hz at tick %u", divisor, ticks_);
      }
    }
  }

  Path path_;
  const ModuleFacts& facts_;
  InterruptHandler handler_;
  Faults& faults_;
  uint32_t ticks_ = 0;
};

// The machine calls an interrupt handler as a plain function, so the handler
// finds its watch here. The player's records are the program's globals, so
// one play runs at a time; WatchScope sets this for the time of one play and
// clears it after.
PlayWatch* g_active_watch = nullptr;

class WatchScope {
 public:
  explicit WatchScope(PlayWatch& watch) { g_active_watch = &watch; }
  ~WatchScope() { g_active_watch = nullptr; }
  WatchScope(const WatchScope&) = delete;
  WatchScope& operator=(const WatchScope&) = delete;
};

void WatchedInterrupt() {
  g_active_watch->OnInterrupt();
}

}  // namespace

std::string CheckPlay(std::span<const uint8_t> data, Path path, uint32_t ticks) {
  const ModuleFacts facts = ReadFacts(data, path);
  std::ostringstream console;
  pc::Machine machine(MachineFor(path, data, console));
  Faults faults;
  const int code = machine.Run([&] {
    const uint16_t loaded = LoadAndCheck(machine, facts, path, faults);
    const uint32_t wanted_ticks = loaded == 1 ? ticks : 8;
    if (StartPlayback(path == Path::kGus ? 16100 : 2000) != 1) {
      faults.Add("StartPlayback failed");
      return;
    }
    const bool were_enabled = DisableInterrupts();
    PlayWatch watch(path, facts, GetInterruptVector(kTimerVector), faults);
    const WatchScope scope(watch);
    SetInterruptVector(kTimerVector, WatchedInterrupt);
    RestoreInterrupts(were_enabled);
    // Every tempo gives a tick within a quarter of a second of virtual time.
    const double give_up_s = machine.now_seconds() + 0.25 * wanted_ticks + 1.0;
    while (watch.ticks() < wanted_ticks && !faults.any()) {
      if (machine.now_seconds() > give_up_s) {
        faults.Add("only %u ticks in %.0f s", watch.ticks(), give_up_s);
        break;
      }
      DelayMs(20);
    }
    SetInterruptVector(kTimerVector, watch.handler());
    StopPlayback();
    if (GetInterruptVector(kTimerVector) != pc::Machine::BiosTimerHandler()) {
      faults.Add("the timer vector was not put back");
    }
    DelayMs(100);  // the standard rate takes effect at the counter's next reload
    if (machine.pit_divisor() != 65536) faults.Add("timer divisor %u", machine.pit_divisor());
    if (!machine.interrupts_enabled()) faults.Add("interrupts left disabled");
  });
  CheckExit(code, facts, console.str(), faults);
  return Report(faults, path);
}

}  // namespace fuzz
