// A RIFF WAVE file written as the sound comes: the header is completed with
// the format and sizes when the recording is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/common/output_file.h"

namespace host {

inline constexpr size_t kWavHeaderBytes = 44;
// The most sample data a WAV file holds: its sizes are 32-bit.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - kWavHeaderBytes;

// The 44-byte header of a PCM WAVE file holding `data_bytes` of samples.
void BuildWavHeader(uint8_t (&header)[kWavHeaderBytes], uint16_t channels, uint16_t bits,
                    uint32_t rate_hz, uint32_t data_bytes);

class WavWriter {
 public:
  // Starts the file (under a temporary name until Finish).
  Status Open(const std::string& path);
  // Appends sample data in the file's byte order (little-endian PCM). After
  // a failure the later calls do nothing and Finish reports it.
  Status Append(const void* data, size_t bytes);
  // Completes the header (the file stays under its temporary name) ...
  Status Complete(uint16_t channels, uint16_t bits, uint32_t rate_hz);
  // ... and puts the file in place.
  Status Commit(bool force) { return out_.Commit(force); }
  // Both.
  Status Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force) {
    Status completed = Complete(channels, bits, rate_hz);
    return completed ? Commit(force) : completed;
  }
  void Abort() { out_.Abort(); }

 private:
  OutputFile out_;
  uint64_t data_bytes_ = 0;
  Status failure_;
};

}  // namespace host
