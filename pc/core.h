// The core of the simulated PC: the virtual clock, 1 MiB of real-mode
// memory, the port bus with the board's devices, the event table and the
// interrupt dispatch. The BIOS, DOS and console services (pc/bios.h,
// pc/dos_services.h, pc/console.h) are built on it; pc/machine.h puts them
// together.
//
// Time moves only when the CPU does something that costs time (pc/costs.h):
// Advance. On the way the core raises IRQ 0 at every PIT reload and calls
// the INT 08h handler synchronously, serves the events of the devices with
// timed events of their own, and scans the display out at every vertical
// retrace; there it also takes the host's keys and a request to stop
// (pc/host_bridge.h).
//
// core.cpp builds the board and holds the bus, the vectors and the memory
// accesses; core_events.cpp the time loop, the events and the dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/platform.h"
#include "pc/config.h"
#include "pc/costs.h"
#include "pc/device.h"
#include "pc/events.h"
#include "pc/host_bridge.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/sb_dsp.h"
#include "pc/timeline.h"
#include "pc/vga.h"

namespace pc {

class Cmos;
class Core;
class KeyboardController;
class Machine;

struct PortAccess {
  Subticks time;
  uint16_t port;
  uint16_t value;
  bool write;
  bool word;
};

// How a program ends: thrown by DOS's exit and run-time errors and by a
// stop request, caught where the machine runs the program. Not a
// std::exception, so that the program's own handlers do not catch it.
struct ProgramEnd {
  int code;
};

namespace detail {
// The machine whose CPU this thread is (see Machine::Current) and its
// address space, both null outside its run. Visible here so that the
// platform services reach them without a call. `untraced` is the machine's
// core while no port trace is set, else null: one test tells the port
// services both that there is a machine and that its bus takes the short
// way. Likewise a read of memory below `plain_memory_end` (the display
// memory at A0000h, or 0 outside a run) is a plain read of `memory`.
struct CurrentCpu {
  Machine* machine = nullptr;
  uint8_t* memory = nullptr;
  Core* untraced = nullptr;
  uint32_t plain_memory_end = 0;
};
inline constinit thread_local CurrentCpu current_cpu{};
}  // namespace detail

class Core : public Clock, public PortBus {
 public:
  // Builds the board `config` describes: memory, the PIT, the PIC, the VGA,
  // the keyboard controller, the CMOS clock and the sound cards. Throws
  // std::invalid_argument when CheckConfig finds `config` wrong. `machine`
  // is the machine this is the core of: the one platform.h's calls reach
  // while the core runs a handler.
  Core(MachineConfig config, Machine* machine);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const MachineConfig& config() const { return config_; }

  void SetAudioSink(AudioSink* sink);  // may be null
  void SetFrameSink(FrameSink* sink);  // may be null
  // Every port access, for tests (slows the bus down while set).
  void SetPortTrace(std::function<void(const PortAccess&)> trace);
  // The bus (see PortBus): the board's own devices install themselves as it
  // is built; a test may put a device of its own over them.
  void Install(const PortRange& ports, PortDevice& device) override;
  void Remove(const PortRange& ports, PortDevice& device) override;
  // Gives a device with timed events of its own a slot in the event table
  // (the optional cards that have them take theirs as the board is built);
  // not while the machine runs. Throws std::logic_error when the table is
  // full or the machine runs.
  void AddTimedDevice(TimedDevice& device);

  uint8_t* memory() { return memory_.get(); }  // the 1 MiB address space
  const uint8_t* memory() const { return memory_.get(); }

  // CPU work that takes `cost`: timer interrupts and retraces that fall due
  // meanwhile are delivered at their time, their handlers' work adds on.
  void Advance(Subticks cost) {
    Subticks end = now_ + cost;
    if (end < next_event_) [[likely]] {
      now_ = end;
      return;
    }
    AdvanceSlow(cost);
  }
  // Waits (the CPU idle, interrupts running) until virtual time `time`.
  void WaitUntil(Subticks time);
  void DelayMs(uint16_t ms);
  // The time of the next thing the core must do changed outside the bus
  // (keys sent to the keyboard).
  [[gnu::noinline]] void Reschedule();

  // ---- the host's side ----
  HostBridge& host() { return host_; }
  const HostBridge& host() const { return host_; }
  // Ends the program for the host's stop request.
  [[noreturn]] void EndOnRequest();
  // The keys the host sent, into the keyboard now.
  void TakeHostKeys();

  // ---- the CPU's side: what platform.h reaches ----
  // A port access reaches its device (an unclaimed port reads FFh) and takes
  // one bus cycle. Always inlined, like the bus below: the sound path makes
  // six accesses a sample, and a call costs more than such an access.
  [[gnu::always_inline]] uint8_t PortIn(uint16_t port) {
    if (trace_) [[unlikely]]
      return PortInTraced(port);
    return PortInUntraced(port);
  }
  [[gnu::always_inline]] void PortOut(uint16_t port, uint8_t value) {
    if (trace_) [[unlikely]]
      return PortOutTraced(port, value);
    PortOutUntraced(port, value);
  }
  // The same while no port trace is set (see detail::CurrentCpu).
  [[gnu::always_inline]] uint8_t PortInUntraced(uint16_t port) {
    const uint8_t value = BusIn(port);
    Advance(cost::kPortAccess);
    return value;
  }
  [[gnu::always_inline]] void PortOutUntraced(uint16_t port, uint8_t value) {
    BusOut(port, value);
    Advance(cost::kPortAccess);
  }
  void PortOutWord(uint16_t port, uint16_t value) {
    if (trace_) [[unlikely]]
      return PortOutWordTraced(port, value);
    BusOutWord(port, value);
    Advance(cost::kPortAccess);
  }
  // The bus without the bus cycle's time and untraced: the BIOS's own
  // accesses, which take no virtual time. The device at a port takes the
  // access. The board's own devices on the sound paths (the Sound Blaster's
  // DSP, the PIC) are called directly, so that their common accesses
  // compile inline; any other device through its interface. Only the PIT
  // and the PIC can move the schedule.
  [[gnu::always_inline]] uint8_t BusIn(uint16_t port) {
    if (port == sb_write_port_) return sb_->WriteStatusAt(now_);
    PortDevice* device = ports_[port];
    if (device == sb_direct_) return sb_direct_->SbDsp::In(port);
    return device->In(port);
  }
  [[gnu::always_inline]] void BusOut(uint16_t port, uint8_t value) {
    if (port == sb_write_port_) return sb_->WriteAt(value, now_);
    PortDevice* device = ports_[port];
    if (device == sb_direct_) {
      sb_direct_->SbDsp::Out(port, value);
    } else if (device == &pic_) {
      pic_.Pic::Out(port, value);
      PicWritten();
    } else {
      device->Out(port, value);
      if (device == &pit_) [[unlikely]]
        Reschedule();
    }
  }

  InterruptHandler GetVector(uint8_t vector) const { return vectors_[vector]; }
  void SetVector(uint8_t vector, InterruptHandler handler);
  // The BIOS's own INT 08h and INT 09h handlers, put in their vectors: the
  // timeline names the first where a vector is set to it, and the second's
  // entry costs no time (the BIOS's console work takes none).
  void SetBiosHandlers(InterruptHandler timer_handler, InterruptHandler keyboard_handler);
  bool DisableInterrupts();
  void RestoreInterrupts(bool were_enabled);

  static uint32_t Linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
  }
  static constexpr uint32_t kDisplayMemoryStart = 0xA0000;
  static bool IsDisplay(uint32_t linear) { return linear - kDisplayMemoryStart < 0x20000u; }
  uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint32_t a = Linear(segment, offset);
    if (IsDisplay(a)) DisplayLoaded();
    return memory_[a];
  }
  void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    uint32_t a = Linear(segment, offset);
    memory_[a] = value;
    if (IsDisplay(a)) DisplayStored(1);
  }
  uint16_t PeekWord(uint16_t segment, uint16_t offset);
  void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
  void MoveWords(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
                 uint16_t target_offset, uint16_t words);
  void FillBytes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value);

  // ---- the board and its state, for the services, tests and front-ends ----
  Pit& pit() { return pit_; }
  Pic& pic() { return pic_; }
  Vga& vga() { return vga_; }
  KeyboardController& keyboard() { return *keyboard_; }
  const Cmos& cmos() const { return *cmos_; }
  Timeline& timeline() { return timeline_; }
  std::string FormatTimeline() const { return timeline_.Format(); }
  uint32_t pit_divisor() const { return pit_.divisor(); }
  double pit_rate_hz() const { return pit_.rate_hz(); }
  bool interrupts_enabled() const { return interrupts_enabled_; }
  uint64_t interrupts_dispatched() const { return interrupts_dispatched_; }
  uint64_t display_accesses() const { return display_accesses_; }
  Subticks display_cost() const { return display_cost_; }

 protected:
  // Makes this core's machine (or none) the current one on this thread until
  // the scope ends.
  class CurrentScope {
   public:
    explicit CurrentScope(Core* core) : previous_(detail::current_cpu) {
      detail::current_cpu = {core ? core->machine_ : nullptr, core ? core->memory_.get() : nullptr,
                             core && !core->trace_ ? core : nullptr,
                             core ? kDisplayMemoryStart : 0};
    }
    ~CurrentScope() { detail::current_cpu = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    detail::CurrentCpu previous_;
  };
  // After the program's end: interrupts enabled (an end inside an interrupt
  // handler skipped its IRET) and every device caught up.
  void ProgramEnded();

 private:
  // The way on when an event falls due: never inlined, so that the fast path
  // of Advance stays small wherever it is inlined.
  [[gnu::noinline]] void AdvanceSlow(Subticks cost);
  template <bool kDeviceSlots>
  inline void AdvanceThroughEvents(Subticks cost);
  template <bool kDeviceSlots>
  inline void WaitThroughEvents(Subticks time);
  // The timed events (see events_), defined in core_events.cpp, their only
  // user. ServeDueEvent serves the first event of the table that falls due
  // now, else sets `next` to the earliest event's time; with kDeviceSlots
  // false it looks at the board's own events only.
  template <EventKind kKind>
  inline Subticks EventTime() const;
  template <EventKind kKind>
  inline void Serve();
  template <size_t... kIndex>
  inline bool ServeMachineEvent(Subticks& next, std::index_sequence<kIndex...>);
  template <size_t... kIndex>
  inline Subticks MachineEventTime(std::index_sequence<kIndex...>) const;
  bool ServeDeviceEvent(Subticks& next);
  template <bool kDeviceSlots>
  inline bool ServeDueEvent(Subticks& next);
  template <bool kDeviceSlots>
  inline void ServiceEvents();
  Subticks NextEventTime();
  // The time of the next thing the core must do: the next event of the
  // table, or at once an interrupt request the CPU would take now. It also
  // tells whether any device has an event to come (devices_armed_).
  void UpdateSchedule() {
    next_event_ = NextEventTime();
    if (interrupts_enabled_ && pic_.PendingIrq() >= 0) next_event_ = now_;
  }
  inline void Dispatch(int irq);  // defined in core_events.cpp, its only user
  void ScanOut();
  void CatchUpDevices();
  // A load from display memory: counted and charged as a store is, but not
  // a store of the timeline's activity.
  void DisplayLoaded() {
    ++display_accesses_;
    Advance(display_cost_);
  }
  void DisplayStored(uint32_t count) {
    display_accesses_ += count;
    timeline_.activity().display_stores += count;
    Advance(display_cost_ * count);
  }
  void BusOutWord(uint16_t port, uint16_t value) {
    PortDevice* device = ports_[port];
    device->OutWord(port, value);
    if (device == &pic_) PicWritten();
    if (device == &pit_) [[unlikely]]
      Reschedule();
  }
  // The PIC's mask and in-service bits only decide whether a held request is
  // taken at once; with interrupts off nothing is taken, and the reload and
  // retrace times do not depend on the PIC (the handler's end of interrupt
  // takes this way).
  void PicWritten() {
    if (interrupts_enabled_) [[unlikely]]
      Reschedule();
  }
  uint8_t PortInTraced(uint16_t port);
  void PortOutTraced(uint16_t port, uint8_t value);
  void PortOutWordTraced(uint16_t port, uint16_t value);
  void Trace(uint16_t port, uint16_t value, bool write, bool word);
  // The DSP's command/data port takes the bus's short way while the DSP
  // answers there.
  void UpdateSbWritePort();

  MachineConfig config_;
  Machine* const machine_;
  std::unique_ptr<uint8_t[]> memory_;
  std::unique_ptr<PortDevice*[]> ports_;  // by port; never null (the open bus)
  Subticks next_event_ = 0;
  Subticks display_cost_ = 0;
  bool interrupts_enabled_ = true;
  uint64_t interrupts_dispatched_ = 0;
  uint64_t display_accesses_ = 0;
  InterruptHandler vectors_[256] = {};
  InterruptHandler bios_timer_handler_ = nullptr;
  InterruptHandler bios_keyboard_handler_ = nullptr;
  Timeline timeline_;
  // The timed events: the PIT's reloads and the VGA's retraces first, then
  // those of the cards with events of their own.
  EventTable events_;
  // Whether a device of the table has an event to come: the event loops look
  // at the device slots only then. Set where the schedule is worked out; a
  // device armed while the board's own events are served is served at the
  // next event after.
  bool devices_armed_ = false;
  AudioLine audio_;  // the cards' sound, to the attached sink
  FrameSink* frame_sink_ = nullptr;
  std::unique_ptr<Frame> frame_;
  std::function<void(const PortAccess&)> trace_;
  // The devices the core's own timing rests on, kept in place.
  Pit pit_{*this, timeline_};
  Pic pic_;
  Vga vga_{*this, timeline_, memory_.get()};
  // The Sound Blaster's DSP, in place too: the sound path reaches it at every
  // sample.
  std::optional<SbDsp> sb_;
  std::unique_ptr<Cmos> cmos_;
  std::unique_ptr<KeyboardController> keyboard_;
  HostBridge host_;
  std::vector<uint8_t> host_codes_;             // the host's keys as they are taken
  std::vector<std::unique_ptr<Device>> cards_;  // the optional cards (pc/cards.h)
  SbDsp* sb_direct_ = nullptr;  // sb_, which the bus calls directly (null without one)
  // The DSP's command/data port while the DSP answers there, else a number
  // no port has.
  static constexpr uint32_t kNoPort = 0x10000;
  uint32_t sb_write_port_ = kNoPort;
  std::vector<PortDevice*> devices_;  // every attached device, once
};

}  // namespace pc
