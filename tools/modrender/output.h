// The WAV file of a render, complete or absent: a file is written under a
// temporary name and put in place at the end; standard output gets nothing
// until the end, when the whole file goes out. A failure keeps its cause,
// which the exit code tells, and its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/media/output_file.h"
#include "host/media/stdout_wav_writer.h"
#include "host/media/wav_writer.h"

namespace modrender {

struct OutputError {
  host::OutputFault fault = host::OutputFault::kNone;
  std::string message;
};

class WavOutput {
 public:
  // `path` "-" writes to `stdout_fd`.
  bool Open(const std::string& path, int stdout_fd);
  bool Append(const void* data, size_t bytes);
  // Completes the file; an existing file is replaced only with `force`.
  bool Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force);
  // Leaves no file.
  void Abort();
  bool failed() const { return error_.fault != host::OutputFault::kNone; }
  // The first failure.
  const OutputError& error() const { return error_; }

 private:
  bool Failed(host::OutputFault fault, std::string message);

  host::WavWriter file_;
  std::optional<host::StdoutWavWriter> stream_;  // when writing to standard output
  OutputError error_;
};

}  // namespace modrender
