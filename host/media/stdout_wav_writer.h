// A WAV file written to standard output, which may be a pipe that cannot
// seek back to complete the header: the samples are held in an unnamed
// temporary file until Finish, when the completed header and the samples
// go out. Nothing reaches the output before Finish, so an interrupted run
// writes nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/common/status.h"

namespace host {

class StdoutWavWriter {
 public:
  // `fd` is standard output's descriptor (another one in tests).
  explicit StdoutWavWriter(int fd = 1) : fd_(fd) {}

  Status Open();
  // Appends sample data in the file's byte order (little-endian PCM).
  Status Append(const void* data, size_t bytes);
  // Writes the header and the samples to the output.
  Status Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz);
  // Drops the samples held; nothing is written.
  void Abort() { held_.reset(); }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  bool WriteAll(const uint8_t* data, size_t bytes);

  int fd_;
  std::unique_ptr<std::FILE, Closer> held_;
  uint64_t held_bytes_ = 0;
  Status failure_;
};

}  // namespace host
