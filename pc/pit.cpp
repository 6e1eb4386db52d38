/*
 * Works out the counter's value from the virtual clock instead of ticking it: a period and its
 * start time are stored, and a read computes how far the period has got. A control word stops the
 * counter and the count that follows starts it again, and both steps update next_expiry_. Two-byte
 * accesses keep separate low/high toggles for writes, live reads and latched reads.
 */
#include "pc/pit.h"

namespace pc {

namespace {

Subticks CeilToTick(Subticks time) {
  // Rounds up to a whole tick, so that periods start on the tick grid; a time already on it stays
  // as it is.
  return (time + kSubticksPerTick - 1) / kSubticksPerTick * kSubticksPerTick;
}

}  // namespace

Pit::Pit(const Clock& clock, Timeline& timeline) : clock_(clock), timeline_(timeline) {
  Reset();
}

void Pit::Reset() {
  mode_ = 3;
  access_ = 3;
  armed_ = false;
  write_high_next_ = false;
  low_written_ = 0;
  read_high_next_ = false;
  latched_ = false;
  latch_value_ = 0;
  latch_high_next_ = false;
  running_ = true;
  period_ticks_ = 65536;
  pending_ticks_ = 0;
  cycle_start_ = CeilToTick(clock_.now_subticks());
  next_expiry_ = cycle_start_ + Subticks{period_ticks_} * kSubticksPerTick;
}

uint16_t Pit::CurrentCount() const {
  // Stopped: the last period loaded is reported, not a count in progress.
  if (!running_) return static_cast<uint16_t>(period_ticks_);
  Subticks now = clock_.now_subticks();
  uint64_t elapsed = now > cycle_start_ ? (now - cycle_start_) / kSubticksPerTick : 0;
  uint32_t n = period_ticks_;
  uint32_t value;
  if (mode_ == 3) {
    // Counts down by 2, twice per period (the output's two halves). An odd
    // count spends one tick more in the first half.
    uint32_t first_half = (n + 1) / 2;
    uint32_t e = static_cast<uint32_t>(elapsed % n);
    uint32_t in_half = e < first_half ? e : e - first_half;
    // With n = 5 the first half has 3 ticks and reads 4, 2, 0; the second has 2 and reads 4, 2.
    value = (n & ~1u) - 2 * in_half;
  } else {
    value = n - static_cast<uint32_t>(elapsed % n);
  }
  return static_cast<uint16_t>(value);  // 65536 reads as 0
}

uint8_t Pit::ReadByte(uint16_t value, bool& high_next) {
  switch (access_) {
    case 1:
      return static_cast<uint8_t>(value);
    case 2:
      return static_cast<uint8_t>(value >> 8);
    default: {
      bool high = high_next;
      // Only two-byte access moves the toggle, which belongs to the caller: live and latched reads
      // each pass their own.
      high_next = !high_next;
      return high ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
    }
  }
}

uint8_t Pit::In(uint16_t port) {
  if (port != 0x40) return 0xFF;
  if (latched_) {
    uint8_t byte = ReadByte(latch_value_, latch_high_next_);
    if (access_ != 3 || !latch_high_next_) latched_ = false;  // all latched bytes read
    return byte;
  }
  return ReadByte(CurrentCount(), read_high_next_);
}

void Pit::LoadCount(uint32_t count) {
  uint32_t ticks = count == 0 ? 65536 : count;
  if (armed_ || !running_) {
    armed_ = false;
    running_ = true;
    period_ticks_ = ticks;
    pending_ticks_ = 0;
    cycle_start_ = CeilToTick(clock_.now_subticks());
    next_expiry_ = cycle_start_ + Subticks{ticks} * kSubticksPerTick;
    timeline_.Log(clock_.now_subticks(), timeline::PitProgrammed{mode_, ticks});
  } else if (Periodic(mode_)) {
    pending_ticks_ = ticks;
    timeline_.Log(clock_.now_subticks(), timeline::PitDivisorPending{ticks});
  } else {
    // One-shot modes restart on every count written.
    armed_ = true;
    // With armed_ set, this second call takes the first branch and starts a new period at once.
    LoadCount(count);
  }
}

void Pit::Out(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // counters 1 and 2, read-back: not modelled
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      // A second latch command before the first value is fully read changes nothing.
      if (!latched_) {
        latched_ = true;
        latch_value_ = CurrentCount();
        latch_high_next_ = false;
      }
      return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    if (mode_ > 5) mode_ -= 4;  // 6 and 7 are 2 and 3
    armed_ = true;
    running_ = false;
    // No reload is due until a count arrives; LoadCount sets the next one.
    next_expiry_ = kNever;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
    return;
  }
  if (port != 0x40) return;
  switch (access_) {
    case 1:
      LoadCount(value);
      break;
    case 2:
      LoadCount(uint32_t{value} << 8);
      break;
    default:
      if (!write_high_next_) {
        low_written_ = value;
        write_high_next_ = true;
      } else {
        // Nothing reaches LoadCount until the high byte is in, so a running counter never sees
        // half a count.
        write_high_next_ = false;
        LoadCount(low_written_ | (uint32_t{value} << 8));
      }
  }
}

}  // namespace pc
