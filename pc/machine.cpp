#include "pc/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "pc/cards.h"
#include "pc/cmos.h"
#include "pc/console.h"
#include "pc/costs.h"
#include "pc/dac.h"
#include "pc/dos.h"
#include "pc/gf1.h"
#include "pc/heap.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/sb_dsp.h"
#include "pc/vga.h"

namespace pc {

namespace {

constexpr uint32_t kMemoryBytes = 1u << 20;

std::tm HostLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// What answers at a port that no device claims: reads give FFh, writes are
// lost.
class OpenBus final : public PortDevice {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
  void OutWord(uint16_t, uint16_t) override {}
};

OpenBus g_open_bus;

}  // namespace

Machine::Machine(MachineConfig config)
    : config_(std::move(config)),
      memory_(std::make_unique<uint8_t[]>(kMemoryBytes)),
      typist_(config_.console_in ? config_.console_in : &std::cin, config_.console_fd) {
  if (const ConfigFault fault = CheckConfig(config_)) throw std::invalid_argument(fault.message);
  ports_ = std::make_unique<PortDevice*[]>(65536);
  std::fill_n(ports_.get(), 65536, &g_open_bus);
  display_cost_ = static_cast<Subticks>(
      std::max(1.0, std::round(double(cost::kDisplayAccess) / config_.cpu_speed)));
  frame_ = std::make_unique<Frame>();
  frame_->rgb.assign(frame_->bytes(), 0);

  cmos_ = std::make_unique<Cmos>(*this, config_.rtc_start ? *config_.rtc_start : HostLocalTime());
  dos_clock_ = std::make_unique<DosClock>(memory_.get(), cmos_->Now());
  files_ = std::make_unique<DosFiles>(config_.dos_directory, config_.dos_files);
  heap_ = std::make_unique<Heap>(kHeapFirstParagraph, config_.memory_kib * 64);
  console_ = std::make_unique<Console>(
      config_.console_out ? *config_.console_out : std::cout,
      [this](const std::string& text) { DosWrite(text); },
      [this](std::string& line) { return DosReadLine(line); });
  type_pace_ = Subticks{config_.type_pace_ms} * cost::kMillisecond;

  pic_.Install(*this);
  pit_.Install(*this);
  vga_.Install(*this);
  keyboard_ = std::make_unique<KeyboardController>(
      KeyboardController::Wiring{*this,
                                 [this] {
                                   pic_.Raise(1);
                                   // Taken at once when the CPU may take it.
                                   if (interrupts_enabled_) UpdateSchedule();
                                 },
                                 [this] { UpdateSchedule(); }});
  keyboard_->Install(*this);
  AddTimedDevice(*keyboard_);
  const CardWiring wiring{*this, audio_};
  OptionalCards::ForEach(config_, [&](const auto& card_config) {
    if (!card_config.present) return;
    using Card = typename std::remove_cvref_t<decltype(card_config)>::Card;
    auto card = std::make_unique<Card>(wiring, card_config);
    card->Install(*this);
    if constexpr (std::is_base_of_v<TimedDevice, Card>) AddTimedDevice(*card);
    cards_.push_back(std::move(card));
  });
  if (config_.sb.present) {
    sb_.emplace(wiring, config_.sb);
    sb_direct_ = &*sb_;
    sb_->Install(*this);
  }
  vectors_[0x08] = BiosTimerHandler();
  vectors_[0x09] = BiosKeyboardHandler();
  InitBiosData();
  UpdateSchedule();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_fd_ = fds[0];
    wake_write_fd_ = fds[1];
  }
  key_input_.SetWake([this] { WakeFromHost(); });
}

Machine::~Machine() {
  key_input_.SetWake(nullptr);
  if (wake_read_fd_ >= 0) close(wake_read_fd_);
  if (wake_write_fd_ >= 0) close(wake_write_fd_);
}

void Machine::Install(const PortRange& ports, PortDevice& device) {
  for (uint32_t i = 0; i < ports.count; ++i) {
    ports_[static_cast<uint16_t>(ports.first + i)] = &device;
  }
  if (std::find(devices_.begin(), devices_.end(), &device) == devices_.end()) {
    devices_.push_back(&device);
  }
  UpdateSbWritePort();
}

void Machine::Remove(const PortRange& ports, PortDevice& device) {
  for (uint32_t i = 0; i < ports.count; ++i) {
    PortDevice*& at = ports_[static_cast<uint16_t>(ports.first + i)];
    if (at == &device) at = &g_open_bus;
  }
  // Off the bus altogether: it is caught up no more.
  if (std::find(ports_.get(), ports_.get() + 65536, &device) == ports_.get() + 65536) {
    std::erase(devices_, &device);
  }
  UpdateSbWritePort();
}

void Machine::AddTimedDevice(TimedDevice& device) {
  // A slot taken while the events are served would be missed by the loop
  // that serves them.
  if (detail::current_cpu.machine == this) {
    throw std::logic_error("a device takes its event slot before the machine runs");
  }
  if (!events_.AddDevice(device)) throw std::logic_error("the machine's event table is full");
  UpdateSchedule();
}

void Machine::UpdateSbWritePort() {
  sb_write_port_ = sb_direct_ && ports_[sb_direct_->write_port()] == sb_direct_
                       ? sb_direct_->write_port()
                       : kNoPort;
}

void Machine::SetAudioSink(AudioSink* sink) {
  audio_.Connect(sink);
}
void Machine::SetFrameSink(FrameSink* sink) {
  frame_sink_ = sink;
}
void Machine::SetPortTrace(std::function<void(const PortAccess&)> trace) {
  trace_ = std::move(trace);
  if (detail::current_cpu.machine == this) detail::current_cpu.untraced = trace_ ? nullptr : this;
}

int Machine::Run(const std::function<void()>& program) {
#ifdef __EMSCRIPTEN__
  // The page has one machine, and no threads: the program runs here.
  return RunHere(program);
#else
  // The program's globals are thread_local: on a thread of its own, this
  // run's start at zero, and other machines' runs cannot reach them.
  int code = 0;
  std::exception_ptr failure;
  std::thread cpu([&] {
    try {
      code = RunHere(program);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  cpu.join();
  if (failure) std::rethrow_exception(failure);
  return code;
#endif
}

int Machine::RunHere(const std::function<void()>& program) {
  CurrentScope scope(this);
  // DOS's prompt with the command that started the program on it.
  if (!config_.dos_command.empty()) {
    DosPrompt(config_.dos_command);
    DosWrite("\r\n");
  }
  int code = 0;
  try {
    program();
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  // An end inside an interrupt handler skipped its IRET; DOS gets control
  // back with interrupts enabled, and shows its prompt again (not when the
  // host stopped the machine).
  interrupts_enabled_ = true;
  if (!config_.dos_command.empty() && !stop_requested()) {
    DosWrite("\r\n");
    DosPrompt("");
  }
  UpdateSchedule();
  CatchUpDevices();
  console_->Flush();
  timeline_.Log(now_, timeline::ProgramEnd{code});
  return code;
}

// ---- time and events ----

void Machine::Reschedule() {
  UpdateSchedule();
}

void Machine::RequestStop(int code) {
  int none = kNoStop;
  stop_code_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
  WakeFromHost();
}

void Machine::WakeFromHost() {
  if (wake_write_fd_ >= 0) {
    const char byte = 1;
    if (write(wake_write_fd_, &byte, 1) < 0) {
      // The pipe is full: the wait it ends is woken already.
    }
  }
}

void Machine::SetInputWaitObserver(std::function<void(bool)> observer) {
  input_wait_observer_ = std::move(observer);
}

void Machine::EndOnRequest() {
  int code = stop_code_.load(std::memory_order_acquire);
  timeline_.Log(now_, timeline::StopRequested{code});
  throw ProgramEnd{code};
}

void Machine::AwaitHost() {
  for (;;) {
    if (stop_requested() || key_input_.pending()) return;
    pollfd fds[2] = {{wake_read_fd_, POLLIN, 0}, {typist_.fd(), POLLIN, 0}};
    const int ready = poll(fds, typist_.fd() >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // the typist's read reports the failure
    }
    if (fds[0].revents & POLLIN) {
      char drain[16];
      while (read(wake_read_fd_, drain, sizeof drain) > 0) {
      }
      return;
    }
    if (fds[1].revents != 0) return;  // data, end of input or an error
  }
}

// The table's device slots cost nothing while there are none: the loops
// that serve events come in two copies, one that looks at the slots and one
// that does not, chosen once per call.

void Machine::AdvanceSlow(Subticks cost) {
  if (stop_code_.load(std::memory_order_relaxed) != kNoStop) [[unlikely]]
    EndOnRequest();
  if (devices_armed_) [[unlikely]] {
    AdvanceThroughEvents<true>(cost);
  } else {
    AdvanceThroughEvents<false>(cost);
  }
}

template <bool kDeviceSlots>
inline void Machine::AdvanceThroughEvents(Subticks cost) {
  Subticks remaining = cost;
  while (next_event_ <= now_ + remaining) {
    Subticks step = next_event_ > now_ ? next_event_ - now_ : 0;
    remaining -= step;
    now_ += step;
    ServiceEvents<kDeviceSlots>();
  }
  now_ += remaining;
}

void Machine::WaitUntil(Subticks time) {
  if (stop_code_.load(std::memory_order_relaxed) != kNoStop) [[unlikely]]
    EndOnRequest();
  if (devices_armed_) [[unlikely]] {
    WaitThroughEvents<true>(time);
  } else {
    WaitThroughEvents<false>(time);
  }
}

template <bool kDeviceSlots>
inline void Machine::WaitThroughEvents(Subticks time) {
  while (next_event_ <= time) {
    if (now_ < next_event_) now_ = next_event_;
    ServiceEvents<kDeviceSlots>();
  }
  if (now_ < time) now_ = time;
}

template <EventKind kKind>
inline Subticks Machine::EventTime() const {
  if constexpr (kKind == EventKind::kPitReload) {
    return pit_.next_expiry();
  } else {
    static_assert(kKind == EventKind::kRetrace);
    return vga_.next_retrace();
  }
}

template <EventKind kKind>
inline void Machine::Serve() {
  if constexpr (kKind == EventKind::kPitReload) {
    pit_.Expire();
    pic_.Raise(0);
  } else {
    static_assert(kKind == EventKind::kRetrace);
    ScanOut();
  }
}

template <size_t... kIndex>
inline bool Machine::ServeMachineEvent(Subticks& next, std::index_sequence<kIndex...>) {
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

bool Machine::ServeDeviceEvent(Subticks& next) {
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
inline bool Machine::ServeDueEvent(Subticks& next) {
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
inline Subticks Machine::MachineEventTime(std::index_sequence<kIndex...>) const {
  return std::min({EventTime<EventTable::kMachineEvents[kIndex]>()...});
}

Subticks Machine::NextEventTime() {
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
inline void Machine::ServiceEvents() {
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

inline void Machine::Dispatch(int irq) {
  pic_.Acknowledge(irq);
  ++interrupts_dispatched_;
  InterruptHandler handler = vectors_[0x08 + irq];
  interrupts_enabled_ = false;  // next_event_ stays: see ServiceEvents
  // The BIOS's keyboard interrupt costs nothing, like the rest of its
  // console work.
  if (irq != 1 || handler != BiosKeyboardHandler()) Advance(cost::kInterruptEntry);
  if (handler) {
    if (detail::current_cpu.machine == this) [[likely]] {
      handler();
    } else {
      // The handler's platform calls reach this machine even when the time
      // was advanced from outside Run (a test driving the clock directly).
      CurrentScope scope(this);
      handler();
    }
  }
  interrupts_enabled_ = true;  // IRET: the flags as they were at entry
  // The caller (ServiceEvents) looks for more due events and then updates
  // the schedule.
}

void Machine::ScanOut() {
  // Keys from the host reach the keyboard at least once a frame.
  if (key_input_.pending()) [[unlikely]]
    TakeHostKeys();
  // A stop is taken at the latest here, once a frame, also in the middle of
  // a long wait.
  if (stop_code_.load(std::memory_order_relaxed) != kNoStop) [[unlikely]]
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

void Machine::CatchUpDevices() {
  for (PortDevice* device : devices_) device->CatchUp();
}

// ---- ports ----

void Machine::Trace(uint16_t port, uint16_t value, bool write, bool word) {
  trace_(PortAccess{now_, port, value, write, word});
}

// The port accesses while a trace is set: a read is traced with its value,
// a write before the device takes it.
uint8_t Machine::PortInTraced(uint16_t port) {
  const uint8_t value = BusIn(port);
  Trace(port, value, false, false);
  Advance(cost::kPortAccess);
  return value;
}

void Machine::PortOutTraced(uint16_t port, uint8_t value) {
  Trace(port, value, true, false);
  BusOut(port, value);
  Advance(cost::kPortAccess);
}

void Machine::PortOutWordTraced(uint16_t port, uint16_t value) {
  Trace(port, value, true, true);
  BusOutWord(port, value);
  Advance(cost::kPortAccess);
}

// ---- interrupts ----

void Machine::SetVector(uint8_t vector, InterruptHandler handler) {
  vectors_[vector] = handler;
  using timeline::Handler;
  timeline_.Log(now_,
                timeline::VectorSet{vector, handler == BiosTimerHandler() ? Handler::kBiosTimer
                                            : handler                     ? Handler::kProgram
                                                                          : Handler::kNull});
}

bool Machine::DisableInterrupts() {
  bool were = interrupts_enabled_;
  interrupts_enabled_ = false;
  UpdateSchedule();
  return were;
}

void Machine::RestoreInterrupts(bool were_enabled) {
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

// ---- time ----

void Machine::DelayMs(uint16_t ms) {
  Advance(Subticks{ms} * cost::kMillisecond);
}

// ---- state ----

uint32_t Machine::pit_divisor() const {
  return pit_.divisor();
}
double Machine::pit_rate_hz() const {
  return pit_.rate_hz();
}

}  // namespace pc
