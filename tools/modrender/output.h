// The WAV file of a render, complete or absent: a file is written under a
// temporary name and put in place at the end; standard output gets nothing
// until the end, when the whole file goes out. A failure keeps its exit code
// and its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/common/status.h"
#include "host/media/stdout_wav_writer.h"
#include "host/media/wav_writer.h"

namespace modrender {

class WavOutput {
 public:
  // `path` "-" writes to `stdout_fd`.
  host::Status Open(const std::string& path, int stdout_fd);
  bool Append(const void* data, size_t bytes);
  // Completes the file; an existing file is replaced only with `force`.
  host::Status Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force);
  // Leaves no file.
  void Abort();
  bool failed() const { return !failure_.ok(); }
  // The first failure.
  const host::Status& failure() const { return failure_; }

 private:
  host::WavWriter file_;
  std::optional<host::StdoutWavWriter> stream_;  // when writing to standard output
  host::Status failure_;
};

}  // namespace modrender
