// A RIFF WAVE file written as the sound comes: the header is completed with
// the format and sizes when the recording is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/media/output_file.h"

namespace host {

inline constexpr size_t kWavHeaderBytes = 44;

// The 44-byte header of a PCM WAVE file holding `data_bytes` of samples.
void BuildWavHeader(uint8_t (&header)[kWavHeaderBytes], uint16_t channels, uint16_t bits,
                    uint32_t rate_hz, uint32_t data_bytes);

class WavWriter {
 public:
  // Starts the file (under a temporary name until Finish).
  bool Open(const std::string& path, std::string& error);
  // Appends sample data in the file's byte order (little-endian PCM).
  bool Append(const void* data, size_t bytes, std::string& error);
  // Completes the header and puts the file in place.
  bool Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force, std::string& error);
  void Abort() { out_.Abort(); }
  uint64_t data_bytes() const { return data_bytes_; }
  // The cause of a failure of Open, Append or Finish (kNone while none failed).
  OutputFault fault() const { return failed_ ? OutputFault::kWriteFailed : out_.fault(); }

 private:
  OutputFile out_;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace host
