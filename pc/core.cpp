#include "pc/core.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <type_traits>

#include "pc/cards.h"
#include "pc/cmos.h"
#include "pc/dac.h"
#include "pc/gf1.h"
#include "pc/keyboard.h"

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

Core::Core(MachineConfig config, Machine* machine)
    : config_(std::move(config)),
      machine_(machine),
      memory_(std::make_unique<uint8_t[]>(kMemoryBytes)),
      host_(config_) {
  if (const ConfigFault fault = CheckConfig(config_)) throw std::invalid_argument(fault.message);
  ports_ = std::make_unique<PortDevice*[]>(65536);
  std::fill_n(ports_.get(), 65536, &g_open_bus);
  display_cost_ = static_cast<Subticks>(
      std::max(1.0, std::round(double(cost::kDisplayAccess) / config_.cpu_speed)));
  frame_ = std::make_unique<Frame>();
  frame_->rgb.assign(frame_->bytes(), 0);
  cmos_ = std::make_unique<Cmos>(*this, config_.rtc_start ? *config_.rtc_start : HostLocalTime());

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
  UpdateSchedule();
}

Core::~Core() = default;

// ---- the bus ----

void Core::Install(const PortRange& ports, PortDevice& device) {
  for (uint32_t i = 0; i < ports.count; ++i) {
    ports_[static_cast<uint16_t>(ports.first + i)] = &device;
  }
  if (std::find(devices_.begin(), devices_.end(), &device) == devices_.end()) {
    devices_.push_back(&device);
  }
  UpdateSbWritePort();
}

void Core::Remove(const PortRange& ports, PortDevice& device) {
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

void Core::AddTimedDevice(TimedDevice& device) {
  // A slot taken while the events are served would be missed by the loop
  // that serves them.
  if (machine_ != nullptr && detail::current_cpu.machine == machine_) {
    throw std::logic_error("a device takes its event slot before the machine runs");
  }
  if (!events_.AddDevice(device)) throw std::logic_error("the machine's event table is full");
  UpdateSchedule();
}

void Core::UpdateSbWritePort() {
  sb_write_port_ = sb_direct_ && ports_[sb_direct_->write_port()] == sb_direct_
                       ? sb_direct_->write_port()
                       : kNoPort;
}

void Core::SetAudioSink(AudioSink* sink) {
  audio_.Connect(sink);
}
void Core::SetFrameSink(FrameSink* sink) {
  frame_sink_ = sink;
}
void Core::SetPortTrace(std::function<void(const PortAccess&)> trace) {
  trace_ = std::move(trace);
  if (machine_ != nullptr && detail::current_cpu.machine == machine_) {
    detail::current_cpu.untraced = trace_ ? nullptr : this;
  }
}

void Core::Trace(uint16_t port, uint16_t value, bool write, bool word) {
  trace_(PortAccess{now_, port, value, write, word});
}

// The port accesses while a trace is set: a read is traced with its value,
// a write before the device takes it.
uint8_t Core::PortInTraced(uint16_t port) {
  const uint8_t value = BusIn(port);
  Trace(port, value, false, false);
  Advance(cost::kPortAccess);
  return value;
}

void Core::PortOutTraced(uint16_t port, uint8_t value) {
  Trace(port, value, true, false);
  BusOut(port, value);
  Advance(cost::kPortAccess);
}

void Core::PortOutWordTraced(uint16_t port, uint16_t value) {
  Trace(port, value, true, true);
  BusOutWord(port, value);
  Advance(cost::kPortAccess);
}

// ---- the vectors ----

void Core::SetVector(uint8_t vector, InterruptHandler handler) {
  vectors_[vector] = handler;
  using timeline::Handler;
  const Handler kind = handler == nullptr               ? Handler::kNull
                       : handler == bios_timer_handler_ ? Handler::kBiosTimer
                                                        : Handler::kProgram;
  timeline_.Log(now_, timeline::VectorSet{vector, kind});
}

void Core::SetBiosHandlers(InterruptHandler timer_handler, InterruptHandler keyboard_handler) {
  bios_timer_handler_ = timer_handler;
  bios_keyboard_handler_ = keyboard_handler;
  vectors_[0x08] = timer_handler;
  vectors_[0x09] = keyboard_handler;
}

void Core::DelayMs(uint16_t ms) {
  Advance(Subticks{ms} * cost::kMillisecond);
}

// ---- memory: the word, move and fill accesses (peeks and pokes of single
// bytes are inline in core.h). Display memory costs time; conventional
// memory does not. ----

uint16_t Core::PeekWord(uint16_t segment, uint16_t offset) {
  uint32_t lo = Linear(segment, offset);
  uint32_t hi = Linear(segment, static_cast<uint16_t>(offset + 1));
  if (IsDisplay(lo)) DisplayLoaded();
  return static_cast<uint16_t>(memory_[lo] | memory_[hi] << 8);
}

void Core::PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  uint32_t lo = Linear(segment, offset);
  uint32_t hi = Linear(segment, static_cast<uint16_t>(offset + 1));
  memory_[lo] = static_cast<uint8_t>(value);
  memory_[hi] = static_cast<uint8_t>(value >> 8);
  if (IsDisplay(lo)) DisplayStored(1);
}

void Core::MoveWords(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
                     uint16_t target_offset, uint16_t words) {
  uint8_t* m = memory_.get();
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t s = Linear(source_segment, source_offset);
    uint32_t t = Linear(target_segment, target_offset);
    uint8_t lo = m[s];
    uint8_t hi = m[Linear(source_segment, static_cast<uint16_t>(source_offset + 1))];
    m[t] = lo;
    m[Linear(target_segment, static_cast<uint16_t>(target_offset + 1))] = hi;
    if (IsDisplay(s)) DisplayLoaded();
    if (IsDisplay(t)) DisplayStored(1);
    source_offset = static_cast<uint16_t>(source_offset + 2);
    target_offset = static_cast<uint16_t>(target_offset + 2);
  }
}

void Core::FillBytes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value) {
  for (uint32_t i = 0; i < count; ++i) {
    PokeByte(segment, static_cast<uint16_t>(offset + i), value);
  }
}

}  // namespace pc
