// Where a render's sample data goes: the samples as a WAV file holds them
// (8-bit unsigned, or 16-bit little-endian with the channels interleaved),
// after their format. A sound file (modrender's writers) or a library
// caller's buffer takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace poemplay {

// What the samples are: 8-bit unsigned mono (the Sound Blaster's own
// bytes) or 16-bit signed, mono or stereo, at `rate_hz`.
struct SoundFormat {
  uint16_t channels = 1;
  uint16_t bits = 8;
  uint32_t rate_hz = 0;
  uint32_t frame_bytes() const { return uint32_t{channels} * (bits / 8); }
};

class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  // The samples' format and, when it is known in advance, their length in
  // frames; once, before the first samples.
  virtual void Begin(const SoundFormat& format, std::optional<uint64_t> frames) = 0;
  virtual void Append(const void* data, size_t bytes) = 0;
  // Once true, nothing more is wanted: the render may skip its work.
  virtual bool failed() const = 0;
};

}  // namespace poemplay
