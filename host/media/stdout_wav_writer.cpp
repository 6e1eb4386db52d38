/*
 * Collects samples in a temporary file and sends a complete WAV file to the descriptor at the end.
 * Open starts an empty holding file, Append adds to it and counts the bytes, and Finish builds the
 * header from that count before copying the samples out in chunks. The first failed Append is
 * remembered and comes back from later calls until Open clears it. Finish drops the holding file
 * on every path, so another recording needs a new Open.
 */
#include "host/media/stdout_wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/media/wav_writer.h"

namespace host {

Status StdoutWavWriter::Open() {
  held_bytes_ = 0;
  failure_ = {};
  held_.reset(std::tmpfile());
  if (!held_) {
    return Status::Fail(exit_code::kWriteFailed,
                        std::string("cannot make a temporary file: ") + std::strerror(errno));
  }
  return {};
}

Status StdoutWavWriter::Append(const void* data, size_t bytes) {
  if (!failure_.ok()) return failure_;
  if (!held_) return Status::Fail(exit_code::kWriteFailed, "the WAV output is not open");
  if (std::fwrite(data, 1, bytes, held_.get()) != bytes) {
    failure_ =
        Status::Fail(exit_code::kWriteFailed,
                     std::string("writing a temporary file failed: ") + std::strerror(errno));
    return failure_;
  }
  held_bytes_ += bytes;
  return {};
}

Status StdoutWavWriter::Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz) {
  if (!failure_.ok() || !held_) {
    Abort();
    return failure_.ok() ? Status::Fail(exit_code::kWriteFailed, "the WAV output is not open")
                         : failure_;
  }
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  // A partial frame cannot be played; it is left out.
  const uint64_t data = held_bytes_ - held_bytes_ % block;
  if (data > 0xFFFFFFFFull - kWavHeaderBytes) {
    Abort();
    return Status::Fail(exit_code::kWriteFailed, "the sound passes the 4 GiB limit of a WAV file");
  }
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader(header, channels, bits, rate_hz, static_cast<uint32_t>(data));
  std::FILE* held = held_.get();
  // The held file is read through the same stream that wrote it, which needs the flush and the
  // seek in between. The header goes out only once both have worked.
  bool ok = std::fflush(held) == 0 && std::fseek(held, 0, SEEK_SET) == 0 &&
            WriteAll(header, sizeof header);
  std::vector<uint8_t> chunk(1 << 16);
  uint64_t left = data;
  while (ok && left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    ok = std::fread(chunk.data(), 1, want, held) == want && WriteAll(chunk.data(), want);
    left -= want;
  }
  // Abort closes the file, which can change errno, so the value is saved first.
  const int error_number = errno;
  Abort();
  if (!ok) {
    return Status::Fail(
        exit_code::kWriteFailed,
        std::string("writing to standard output failed: ") + std::strerror(error_number));
  }
  return {};
}

// One write may take only part of the data, as pipes often do, so the loop goes on from where it
// stopped. A call interrupted by a signal is repeated.
bool StdoutWavWriter::WriteAll(const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = write(fd_, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace host
