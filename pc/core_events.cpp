// The core's time loop: the events that fall due as the CPU's work advances
// the clock (the PIT's reloads, the VGA's retraces, the devices' own
// events), the interrupts they and the devices request, taken when the CPU
// may take them, and the scan-out at each retrace.
#include <algorithm>

#include "pc/bios_data.h"
#include "pc/core.h"
#include "pc/keyboard.h"

namespace pc {

void Core::Reschedule() {
  UpdateSchedule();
}

void Core::EndOnRequest() {
  const int code = host_.stop_code();
  timeline_.Log(now_, timeline::StopRequested{code});
  throw ProgramEnd{code};
}

void Core::TakeHostKeys() {
  if (!host_.keys().pending()) return;
  // The host's keys wait on its side until those before them have reached
  // the key buffer, then come as many as the keyboard holds and the buffer
  // has free slots for (each press may store a key): a burst loses none.
  if (!keyboard_->idle()) return;
  host_codes_.clear();
  host_.keys().Take(host_codes_, KeyboardController::kBufferedCodes,
                    BiosData(memory_.get()).FreeKeySlots());
  for (uint8_t code : host_codes_) keyboard_->Send(code, now_);
  UpdateSchedule();
}

void Core::ProgramEnded() {
  interrupts_enabled_ = true;
  UpdateSchedule();
  CatchUpDevices();
}

// The table's device slots cost nothing while there are none: the loops
// that serve events come in two copies, one that looks at the slots and one
// that does not, chosen once per call.

void Core::AdvanceSlow(Subticks cost) {
  if (host_.stop_pending()) [[unlikely]]
    EndOnRequest();
  if (devices_armed_) [[unlikely]] {
    AdvanceThroughEvents<true>(cost);
  } else {
    AdvanceThroughEvents<false>(cost);
  }
}

template <bool kDeviceSlots>
inline void Core::AdvanceThroughEvents(Subticks cost) {
  Subticks remaining = cost;
  while (next_event_ <= now_ + remaining) {
    Subticks step = next_event_ > now_ ? next_event_ - now_ : 0;
    remaining -= step;
    now_ += step;
    ServiceEvents<kDeviceSlots>();
  }
  now_ += remaining;
}

void Core::WaitUntil(Subticks time) {
  if (host_.stop_pending()) [[unlikely]]
    EndOnRequest();
  if (devices_armed_) [[unlikely]] {
    WaitThroughEvents<true>(time);
  } else {
    WaitThroughEvents<false>(time);
  }
}

template <bool kDeviceSlots>
inline void Core::WaitThroughEvents(Subticks time) {
  while (next_event_ <= time) {
    if (now_ < next_event_) now_ = next_event_;
    ServiceEvents<kDeviceSlots>();
  }
  if (now_ < time) now_ = time;
}

template <EventKind kKind>
inline Subticks Core::EventTime() const {
  if constexpr (kKind == EventKind::kPitReload) {
    return pit_.next_expiry();
  } else {
    static_assert(kKind == EventKind::kRetrace);
    return vga_.next_retrace();
  }
}

template <EventKind kKind>
inline void Core::Serve() {
  if constexpr (kKind == EventKind::kPitReload) {
    pit_.Expire();
    pic_.Raise(0);
  } else {
    static_assert(kKind == EventKind::kRetrace);
    ScanOut();
  }
}

template <size_t... kIndex>
inline bool Core::ServeMachineEvent(Subticks& next, std::index_sequence<kIndex...>) {
  // In the table's order: the first that falls due is served, else `next`
  // becomes the earliest time.
  return ([&] {
    constexpr EventKind kKind = EventTable::kMachineEvents[kIndex];
    const Subticks time = EventTime<kKind>();
    if (time <= now_) {
      Serve<kKind>();
      return true;
    }
    next = std::min(next, time);
    return false;
  }() || ...);
}

bool Core::ServeDeviceEvent(Subticks& next) {
  for (auto device = events_.devices_begin(); device != events_.devices_end(); ++device) {
    const Subticks time = (*device)->next_event();
    if (time <= now_) {
      (*device)->OnEvent();
      return true;
    }
    next = std::min(next, time);
  }
  return false;
}

template <bool kDeviceSlots>
inline bool Core::ServeDueEvent(Subticks& next) {
  next = kNever;
  if (ServeMachineEvent(next, std::make_index_sequence<EventTable::kMachineEvents.size()>()))
    return true;
  if constexpr (kDeviceSlots) {
    return ServeDeviceEvent(next);
  } else {
    return false;
  }
}

template <size_t... kIndex>
inline Subticks Core::MachineEventTime(std::index_sequence<kIndex...>) const {
  return std::min({EventTime<EventTable::kMachineEvents[kIndex]>()...});
}

Subticks Core::NextEventTime() {
  Subticks next = MachineEventTime(std::make_index_sequence<EventTable::kMachineEvents.size()>());
  bool armed = false;
  for (auto device = events_.devices_begin(); device != events_.devices_end(); ++device) {
    const Subticks time = (*device)->next_event();
    armed = armed || time != kNever;
    next = std::min(next, time);
  }
  devices_armed_ = armed;
  return next;
}

template <bool kDeviceSlots>
inline void Core::ServiceEvents() {
  for (;;) {
    Subticks next;
    if (ServeDueEvent<kDeviceSlots>(next)) continue;
    // Nothing falls due now: the next event is the table's earliest, also
    // while a handler that the CPU takes now runs (interrupts off).
    next_event_ = next;
    if (!interrupts_enabled_) return;
    const int irq = pic_.PendingIrq();
    if (irq < 0) return;
    if (irq == 0) {
      Dispatch(0);  // the timer's, by far the most often: its own copy
    } else {
      Dispatch(irq);
    }
  }
}

inline void Core::Dispatch(int irq) {
  pic_.Acknowledge(irq);
  ++interrupts_dispatched_;
  InterruptHandler handler = vectors_[0x08 + irq];
  interrupts_enabled_ = false;  // next_event_ stays: see ServiceEvents
  // The BIOS's keyboard interrupt costs nothing, like the rest of its
  // console work.
  if (irq != 1 || handler != bios_keyboard_handler_) Advance(cost::kInterruptEntry);
  if (handler) {
    if (detail::current_cpu.machine == machine_) [[likely]] {
      handler();
    } else {
      // The handler's platform calls reach this machine even when the time
      // was advanced from outside its run (a test driving the clock
      // directly).
      CurrentScope scope(this);
      handler();
    }
  }
  interrupts_enabled_ = true;  // IRET: the flags as they were at entry
  // The caller (ServiceEvents) looks for more due events and then updates
  // the schedule.
}

void Core::ScanOut() {
  // Keys from the host reach the keyboard at least once a frame.
  if (host_.keys().pending()) [[unlikely]]
    TakeHostKeys();
  // A stop is taken at the latest here, once a frame, also in the middle of
  // a long wait.
  if (host_.stop_pending()) [[unlikely]]
    EndOnRequest();
  Subticks time = vga_.next_retrace();
  vga_.PassRetrace();
  CatchUpDevices();
  if (frame_sink_ && frame_sink_->WantsFrame(time)) {
    frame_->time = time;
    frame_->number = vga_.frames();
    vga_.ScanOut(*frame_);
    frame_sink_->OnFrame(*frame_);
  }
}

void Core::CatchUpDevices() {
  for (PortDevice* device : devices_) device->CatchUp();
}

// ---- the interrupt flag ----

bool Core::DisableInterrupts() {
  bool were = interrupts_enabled_;
  interrupts_enabled_ = false;
  UpdateSchedule();
  return were;
}

void Core::RestoreInterrupts(bool were_enabled) {
  interrupts_enabled_ = were_enabled;
  UpdateSchedule();
  if (were_enabled && next_event_ <= now_) {
    if (devices_armed_) [[unlikely]] {
      ServiceEvents<true>();
    } else {
      ServiceEvents<false>();
    }
  }
}

}  // namespace pc
