// What a device of the simulated PC sees of the machine, and what the
// machine hands to the host side: the virtual clock, the port interface,
// and the sinks for sound and pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "pc/ports.h"

namespace pc {

// PIT input clock: the unit of virtual time.
inline constexpr uint32_t kPitHz = 1193182;
// Virtual time is kept in 1/256 of a PIT tick so that small costs (a display
// memory store) can be charged without rounding.
inline constexpr uint32_t kSubticksPerTick = 256;
// One second of virtual time.
inline constexpr uint64_t kSubticksPerSecond = uint64_t{kPitHz} * kSubticksPerTick;

using Subticks = uint64_t;  // 1/256 PIT ticks since power-on
// The time of an event that does not come.
inline constexpr Subticks kNever = std::numeric_limits<Subticks>::max();

class Clock {
 public:
  Subticks now_subticks() const { return now_; }
  double now_seconds() const { return static_cast<double>(now_) / kSubticksPerSecond; }

 protected:
  Subticks now_ = 0;
};

// A device on the I/O bus. It attaches itself at its ports; reads of ports
// that no device claims give FFh.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // A 16-bit access; by default the low byte to port, the high byte to port+1.
  virtual void OutWord(uint16_t port, uint16_t value) {
    Out(port, static_cast<uint8_t>(value & 0xFF));
    Out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
  // Brings any output the device renders by itself (a card's voices) up to
  // the current virtual time. The machine calls it at every scan-out and at
  // the end of the program.
  virtual void CatchUp() {}
};

// The port bus as the machine gives it to its devices: a device puts itself
// on its ports and takes itself off them again.
class PortBus {
 public:
  virtual ~PortBus() = default;
  // Puts `device` on `ports`, over what was there. The bus does not own it.
  virtual void Install(const PortRange& ports, PortDevice& device) = 0;
  // Takes `device` off those of `ports` it answers at: they read FFh again.
  virtual void Remove(const PortRange& ports, PortDevice& device) = 0;
};

// A device of the simulated PC that describes itself: the ports it occupies,
// which it installs itself at and removes itself from, and its reset.
class Device : public PortDevice {
 public:
  virtual PortRanges ports() const = 0;
  // Puts the device's registers in their power-on state; a device is built
  // in that state.
  virtual void Reset() = 0;
  void Install(PortBus& bus) {
    for (const PortRange& range : ports()) bus.Install(range, *this);
  }
  void Remove(PortBus& bus) {
    for (const PortRange& range : ports()) bus.Remove(range, *this);
  }
};

// The level of an 8-bit DAC that sounds nothing (unsigned samples).
inline constexpr uint8_t kSilentLevel = 0x80;

// A store that a sink may lend the line for the DAC's bytes: the line
// appends each byte and its time to it, without a call, while it has room
// and the time is `from` or later; any other byte goes to OnLevel8. The sink
// owns the arrays and may change every field between two bytes (room 0 sends
// every byte to OnLevel8).
struct LevelTape {
  uint8_t* levels = nullptr;
  Subticks* times = nullptr;
  size_t count = 0;
  size_t room = 0;
  Subticks from = 0;
};

// Where the sound of the simulated cards goes.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // One byte taken by a DAC (the Sound Blaster's direct output or a port
  // DAC) at virtual time `time`: unsigned, kSilentLevel is silence.
  virtual void OnLevel8(Subticks /*time*/, uint8_t /*level*/) {}
  // A run of 16-bit stereo frames (left, right interleaved) that a card
  // rendered at its own rate, ending at virtual time `end_time`.
  virtual void OnStereo16(const int16_t* /*frames*/, size_t /*frame_count*/, uint32_t /*rate_hz*/,
                          Subticks /*end_time*/) {}
  // The sink's tape for the DAC's bytes, asked once as it is connected; it
  // stays at its address for as long as the sink is connected.
  virtual LevelTape* level_tape() { return nullptr; }
};

// The cards' sound output as the machine wires it: whatever sink the host
// attached, or none. The cards hold the line; the machine connects it, so a
// byte reaches the sink with one call (or none, on its tape), and costs
// nothing with no sink.
class AudioLine {
 public:
  AudioLine() = default;
  // It points at its own empty tape: not to be copied.
  AudioLine(const AudioLine&) = delete;
  AudioLine& operator=(const AudioLine&) = delete;

  void Connect(AudioSink* sink) {
    sink_ = sink;
    LevelTape* tape = sink ? sink->level_tape() : nullptr;
    tape_ = tape ? tape : &no_tape_;
  }
  // Inline in the cards' port writes, however large the function that
  // takes them in grows: a call per byte costs a fast render several per cent.
  [[gnu::always_inline]] void OnLevel8(Subticks time, uint8_t level) {
    LevelTape& tape = *tape_;
    const size_t n = tape.count;
    if (n < tape.room && time >= tape.from) [[likely]] {
      tape.times[n] = time;
      tape.levels[n] = level;
      tape.count = n + 1;
      return;
    }
    if (sink_) sink_->OnLevel8(time, level);
  }
  void OnStereo16(const int16_t* frames, size_t frame_count, uint32_t rate_hz, Subticks end_time) {
    if (sink_) sink_->OnStereo16(frames, frame_count, rate_hz, end_time);
  }

 private:
  AudioSink* sink_ = nullptr;
  LevelTape no_tape_;  // never has room
  LevelTape* tape_ = &no_tape_;
};

// What the machine gives a sound card when it builds it: the virtual clock
// and the line to the host's sound.
struct CardWiring {
  const Clock& clock;
  AudioLine& audio;
};

// One scanned-out picture, taken at the start of a vertical retrace: RGB, 8
// bits per component, row by row, of 400 lines. Mode 13h gives 320 x 400
// (each pixel row on two or more lines); text mode gives 720 x 400 (80 x 25
// cells of 9 x 16 dots).
struct Frame {
  static constexpr int kGraphicsWidth = 320;
  static constexpr int kTextWidth = 720;
  static constexpr int kHeight = 400;
  Subticks time = 0;       // virtual time of the retrace
  uint64_t number = 0;     // frames scanned out since power-on
  bool text_mode = false;  // the display was in a text mode
  int width = kGraphicsWidth;
  int height = kHeight;
  // Text mode: a digest of what the screen shows, its blink's phase left
  // out: frames of one digest differ at most in what blinks (the cursor,
  // blinking cells). 0 in mode 13h.
  uint64_t text_digest = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes

  size_t bytes() const { return size_t(width) * size_t(height) * 3; }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Asked before each retrace: does this sink want the picture of the frame
  // scanned out at `time`? Saves the conversion when nobody looks.
  virtual bool WantsFrame(Subticks /*time*/) { return true; }
  virtual void OnFrame(const Frame& frame) = 0;
};

}  // namespace pc
