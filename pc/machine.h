// The simulated PC: virtual clock, 1 MiB of real-mode memory with the
// program's heap, the port bus with its devices, the interrupt vectors and
// the BIOS/DOS services behind driver/platform.h.
//
// machine.cpp builds the machine, runs the program and serves its timed
// events; the services live beside it: bios_services.cpp (timer tick, mode
// set, wait, RTC), bios_video.cpp (teletype, cursor), bios_keyboard.cpp (the
// keyboard interrupt, key reads and the wait for a key), dos_services.cpp
// (date and time, files, exit and run-time errors), dos_console.cpp (console
// output, line input, the prompt) and memory_services.cpp (heap, word, move
// and fill accesses).
//
// The console is part of the machine: text goes to the text screen (and to
// the configuration's console_out), answers come from the keyboard. Keys
// reach it from the host as scan codes (keys(): the live window) and as the
// bytes of console_in typed at the configuration's pace.
//
// The program runs as the machine's CPU on the calling thread (Run). Time
// moves only when the CPU does something that costs time (pc/costs.h); on the
// way the machine raises IRQ 0 at every PIT reload and calls the INT 08h
// handler synchronously, and scans the display out at every vertical retrace.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/platform.h"
#include "pc/config.h"
#include "pc/costs.h"
#include "pc/device.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/key_input.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/sb_dsp.h"
#include "pc/timeline.h"
#include "pc/typist.h"
#include "pc/vga.h"

namespace pc {

class Cmos;
class Heap;
class Console;
class KeyboardController;

struct PortAccess {
  Subticks time;
  uint16_t port;
  uint16_t value;
  bool write;
  bool word;
};

// Paragraph where the heap starts (above the program's code and data).
inline constexpr uint32_t kHeapFirstParagraph = 0x1900;  // 100 KiB

class Machine;
namespace detail {
// The machine whose CPU this thread is (see Machine::Current) and its
// address space, both null outside Run. Visible here so that the platform
// services reach them without a call. `untraced` is the machine while no
// port trace is set, else null: one test tells the port services both that
// there is a machine and that its bus takes the short way. Likewise a read
// of memory below `plain_memory_end` (the display memory at A0000h, or 0
// outside Run) is a plain read of `memory`.
struct CurrentCpu {
  Machine* machine = nullptr;
  uint8_t* memory = nullptr;
  Machine* untraced = nullptr;
  uint32_t plain_memory_end = 0;
};
inline constinit thread_local CurrentCpu current_cpu{};
}  // namespace detail

class Machine : public Clock, public PortBus {
 public:
  // Throws std::invalid_argument when CheckConfig finds `config` wrong.
  explicit Machine(MachineConfig config);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs `program` as the machine's CPU, on a thread started for the run
  // (in the web page, which has no threads, on this one), and waits for its
  // end; platform.h calls made inside reach this machine. The program's
  // thread_local globals (the show's records) are its own and zero at its
  // start, so machines may run at once on different threads. Returns the
  // exit code: 0 when program returns, else ExitProgram's or RunError's
  // code; an exception that leaves `program` is thrown on here.
  int Run(const std::function<void()>& program);

  void SetAudioSink(AudioSink* sink);  // may be null
  void SetFrameSink(FrameSink* sink);  // may be null
  // Every port access, for tests (slows the bus down while set).
  void SetPortTrace(std::function<void(const PortAccess&)> trace);
  // The bus (see PortBus): the machine's own devices install themselves at
  // power-on; a test may put a device of its own over them.
  void Install(const PortRange& ports, PortDevice& device) override;
  void Remove(const PortRange& ports, PortDevice& device) override;
  // Gives a device with timed events of its own a slot in the event table
  // (the optional cards that have them take theirs at power-on); not while
  // the machine runs. Throws std::logic_error when the table is full or the
  // machine runs.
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

  // Asks the running program to end with exit code `code`. Safe from any
  // thread (not from a signal handler). The CPU ends at its next time
  // advance that reaches an event (a timer interrupt or a retrace; within one
  // frame, 14 ms of virtual time), or at once while it waits for a key. The
  // first request's code holds.
  void RequestStop(int code);
  bool stop_requested() const { return stop_code_.load(std::memory_order_acquire) != kNoStop; }
  // Told (on the CPU thread) when the program starts and stops waiting for
  // a key that has not been typed yet. Without live_keyboard virtual time
  // stands still meanwhile until the console's input brings a byte.
  void SetInputWaitObserver(std::function<void(bool waiting)> observer);
  // Where a front-end sends the keys pressed and released on the host (any
  // thread).
  KeyInput& keys() { return key_input_; }

  // ---- the CPU's side: what platform.h reaches ----
  static Machine* Current() { return detail::current_cpu.machine; }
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
  InterruptHandler GetVector(uint8_t vector) const { return vectors_[vector]; }
  void SetVector(uint8_t vector, InterruptHandler handler);
  bool DisableInterrupts();
  void RestoreInterrupts(bool were_enabled);
  void SetVideoMode(uint8_t mode);
  // INT 10h AH = 0Eh, 02h and 03h (page 0).
  void BiosTeletype(uint8_t character);
  void BiosSetCursor(uint8_t row, uint8_t column);
  void BiosCursor(uint8_t& row, uint8_t& column);
  // INT 16h AH = 01h: the next key (scan << 8 | ASCII) if there is one,
  // left in the buffer. AH = 00h: the next key, taken from the buffer; it
  // waits for one. `ended` when none will come (the console's input is at
  // its end and no person types: without live_keyboard).
  bool BiosPeekKey(uint16_t& key);
  uint16_t BiosReadKey(bool& ended);
  // The BIOS's own INT 09h handler's work: a scan code into the key buffer.
  void BiosKeyboardInterrupt();
  bool BiosWait(uint32_t microseconds);
  bool ReadRtcTime(RtcTime& time);
  bool ReadRtcDate(RtcDate& date);
  uint8_t DosSetDate(uint16_t year, uint8_t month, uint8_t day);
  uint8_t DosSetTime(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths);
  Console& console() { return *console_; }
  // DOS's console: text through the teletype, and a line read with echo
  // (false at the end of input; a last line may come without its CR LF).
  void DosWrite(const std::string& text);
  bool DosReadLine(std::string& line);
  FarPtr MemAlloc(uint16_t size_bytes);
  void MemFree(FarPtr block, uint16_t size_bytes);
  uint32_t MemMaxAvail() const;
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
  bool FileOpen(const char* dos_name);
  void FileSeek(uint32_t position);
  void FileRead(uint8_t* target, uint16_t count);
  void FileReadFar(uint16_t segment, uint16_t offset, uint16_t count);
  void FileClose();
  void DelayMs(uint16_t ms);
  [[noreturn]] void Exit(uint8_t code);
  [[noreturn]] void RunError(uint16_t code);
  // The BIOS's own INT 08h handler's work (count the tick, end of interrupt).
  void BiosTimerTick();

  // ---- state for tests and front-ends ----
  Pit& pit() { return pit_; }
  Pic& pic() { return pic_; }
  Vga& vga() { return vga_; }
  Heap& heap() { return *heap_; }
  DosFiles& files() { return *files_; }
  uint32_t pit_divisor() const;
  double pit_rate_hz() const;
  uint32_t bios_tick_count() const;  // 0040:006Ch
  DosDateTime dos_date_time();       // simulated DOS date and time of day
  bool interrupts_enabled() const { return interrupts_enabled_; }
  uint64_t interrupts_dispatched() const { return interrupts_dispatched_; }
  uint64_t display_accesses() const { return display_accesses_; }
  Subticks display_cost() const { return display_cost_; }
  Timeline& timeline() { return timeline_; }
  std::string FormatTimeline() const { return timeline_.Format(); }
  KeyboardController& keyboard() { return *keyboard_; }
  uint64_t keys_dropped() const { return keys_dropped_; }  // the key buffer was full
  uint64_t beeps() const { return beeps_; }
  // The default BIOS INT 08h and INT 09h handlers, as found in the vectors
  // at power-on.
  static InterruptHandler BiosTimerHandler();
  static InterruptHandler BiosKeyboardHandler();

 private:
  // Run on the calling thread.
  int RunHere(const std::function<void()>& program);
  // How a program ends: thrown by Exit, RunError and a stop request, caught
  // by Run. Not a std::exception, so that the program's own handlers do not
  // catch it.
  struct ProgramEnd {
    int code;
  };
  // Makes this machine (or none) the current one on this thread until the
  // scope ends.
  class CurrentScope {
   public:
    explicit CurrentScope(Machine* machine) : previous_(detail::current_cpu) {
      detail::current_cpu = {machine, machine ? machine->memory_.get() : nullptr,
                             machine && !machine->trace_ ? machine : nullptr,
                             machine ? kDisplayMemoryStart : 0};
    }
    ~CurrentScope() { detail::current_cpu = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    detail::CurrentCpu previous_;
  };
  // The way on when an event falls due: never inlined, so that the fast path
  // of Advance stays small wherever it is inlined.
  [[gnu::noinline]] void AdvanceSlow(Subticks cost);
  template <bool kDeviceSlots>
  inline void AdvanceThroughEvents(Subticks cost);
  template <bool kDeviceSlots>
  inline void WaitThroughEvents(Subticks time);
  [[noreturn]] void EndOnRequest();
  // Waits (virtual time standing still) until the console's input may have
  // a byte, a key came from the host, or a stop was asked for.
  void AwaitHost();
  void WakeFromHost();
  // Until a key is in the buffer or none will come (see BiosReadKey).
  void WaitForKey(bool& ended);
  // The keys the host sent, into the keyboard now.
  void TakeHostKeys();
  void StoreKey(uint16_t word);
  void InitBiosData();
  void SetVideoBiosData(uint8_t mode);
  void DosPrompt(const std::string& command);
  // The timed events (see events_), defined in machine.cpp, their only
  // user. ServeDueEvent serves the first event of the table that falls due
  // now, else sets `next` to the earliest event's time; with kDeviceSlots
  // false it looks at the machine's own events only.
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
  // The time of the next thing the machine must do: the next event of the
  // table, or at once an interrupt request the CPU would take now. It also
  // tells whether any device has an event to come (devices_armed_).
  void UpdateSchedule() {
    next_event_ = NextEventTime();
    if (interrupts_enabled_ && pic_.PendingIrq() >= 0) next_event_ = now_;
  }
  inline void Dispatch(int irq);  // defined in machine.cpp, its only user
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
  // The bus: the device at a port takes the access. The machine's own
  // devices on the sound paths (the Sound Blaster's DSP, the PIC) are called
  // directly, so that their common accesses compile inline; any other device
  // through its interface. Only the PIT and the PIC can move the schedule.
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
  // UpdateSchedule out of line, for the bus: its callers are inlined into
  // the program's code, and a write that moves the schedule is rare.
  [[gnu::noinline]] void Reschedule();
  uint8_t PortInTraced(uint16_t port);
  void PortOutTraced(uint16_t port, uint8_t value);
  void PortOutWordTraced(uint16_t port, uint16_t value);
  void Trace(uint16_t port, uint16_t value, bool write, bool word);
  // The DSP's command/data port takes the bus's short way while the DSP
  // answers there.
  void UpdateSbWritePort();

  MachineConfig config_;
  std::unique_ptr<uint8_t[]> memory_;
  std::unique_ptr<PortDevice*[]> ports_;  // by port; never null (the open bus)
  Subticks next_event_ = 0;
  Subticks display_cost_ = 0;
  bool interrupts_enabled_ = true;
  uint64_t interrupts_dispatched_ = 0;
  uint64_t display_accesses_ = 0;
  uint64_t stores_since_mode_set_ = 0;
  InterruptHandler vectors_[256] = {};
  Timeline timeline_;
  // The timed events: the PIT's reloads and the VGA's retraces first, then
  // those of the cards with events of their own.
  EventTable events_;
  // Whether a device of the table has an event to come: the event loops look
  // at the device slots only then. Set where the schedule is worked out; a
  // device armed while the machine's own events are served is served at the
  // next event after.
  bool devices_armed_ = false;
  AudioLine audio_;  // the cards' sound, to the attached sink
  FrameSink* frame_sink_ = nullptr;
  std::unique_ptr<Frame> frame_;
  std::function<void(const PortAccess&)> trace_;
  // The devices the machine's own timing rests on, kept in place.
  Pit pit_{*this, timeline_};
  Pic pic_;
  Vga vga_{*this, timeline_, memory_.get()};
  // The Sound Blaster's DSP, in place too: the sound path reaches it at every
  // sample.
  std::optional<SbDsp> sb_;
  std::unique_ptr<Cmos> cmos_;
  std::unique_ptr<DosClock> dos_clock_;
  std::unique_ptr<DosFiles> files_;
  std::unique_ptr<Heap> heap_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<KeyboardController> keyboard_;
  KeyInput key_input_;
  Typist typist_;
  Subticks type_pace_ = 0;
  std::vector<uint8_t> host_codes_;
  uint8_t pause_codes_left_ = 0;
  uint64_t keys_dropped_ = 0;
  uint64_t beeps_ = 0;
  std::vector<std::unique_ptr<Device>> cards_;  // the optional cards (pc/cards.h)
  SbDsp* sb_direct_ = nullptr;  // sb_, which the bus calls directly (null without one)
  // The DSP's command/data port while the DSP answers there, else a number
  // no port has.
  static constexpr uint32_t kNoPort = 0x10000;
  uint32_t sb_write_port_ = kNoPort;
  std::vector<PortDevice*> devices_;  // every attached device, once
  static constexpr int kNoStop = -0x7FFFFFFF - 1;
  std::atomic<int> stop_code_{kNoStop};
  int wake_read_fd_ = -1;   // a pipe that RequestStop and keys from the host
  int wake_write_fd_ = -1;  // write to, to end a wait for the host
  std::function<void(bool)> input_wait_observer_;
};

}  // namespace pc
