// The machine's timed events: one small table of what falls due at a
// virtual time, in the order in which events due at the same time are
// served. The machine's own events (the PIT's reload, the VGA's retrace)
// come first and are fixed when the machine is compiled, so that the timer's
// path takes no indirect call; then a slot for each device with timed events
// of its own (TimedDevice), looked at only when there is one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/device.h"

namespace pc {

// A device with events at times of its own choosing (a keyboard controller
// that delivers typed keys): the machine asks for the time of its next event
// and tells it when that time has come. When that time changes other than in
// OnEvent (a key typed from the host), the machine's entry that changed it
// updates the machine's schedule.
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // Virtual time of the next event, kNever when there is none.
  virtual Subticks next_event() const = 0;
  // The event at next_event() falls due now.
  virtual void OnEvent() = 0;
};

// The machine's own events.
enum class EventKind : uint8_t {
  kPitReload,  // the PIT's counter 0 reloads: IRQ 0 is raised
  kRetrace,    // the VGA's vertical retrace begins: the frame is scanned out
};

class EventTable {
 public:
  // The machine's own events, in the order they are served.
  static constexpr std::array kMachineEvents = {EventKind::kPitReload, EventKind::kRetrace};
  // Slots for the devices' own events, after the machine's.
  static constexpr size_t kMaxDevices = 4;

  // Gives `device` a slot; false when there is none left.
  bool AddDevice(TimedDevice& device) {
    if (device_count_ == kMaxDevices) return false;
    devices_[device_count_++] = &device;
    return true;
  }
  TimedDevice* const* devices_begin() const { return devices_.data(); }
  TimedDevice* const* devices_end() const { return devices_.data() + device_count_; }

 private:
  std::array<TimedDevice*, kMaxDevices> devices_{};
  size_t device_count_ = 0;
};

}  // namespace pc
