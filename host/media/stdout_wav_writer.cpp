#include "host/media/stdout_wav_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/media/wav_writer.h"

namespace host {

bool StdoutWavWriter::Open(std::string& error) {
  held_bytes_ = 0;
  failed_ = false;
  held_.reset(std::tmpfile());
  if (!held_) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool StdoutWavWriter::Append(const void* data, size_t bytes, std::string& error) {
  if (failed_ || !held_) return false;
  if (std::fwrite(data, 1, bytes, held_.get()) != bytes) {
    error = std::string("writing a temporary file failed: ") + std::strerror(errno);
    failed_ = true;
    return false;
  }
  held_bytes_ += bytes;
  return true;
}

bool StdoutWavWriter::Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz,
                             std::string& error) {
  if (failed_ || !held_) {
    Abort();
    return false;
  }
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  // A partial frame cannot be played; it is left out.
  const uint64_t data = held_bytes_ - held_bytes_ % block;
  if (data > 0xFFFFFFFFull - kWavHeaderBytes) {
    error = "the sound passes the 4 GiB limit of a WAV file";
    Abort();
    return false;
  }
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader(header, channels, bits, rate_hz, static_cast<uint32_t>(data));
  std::FILE* held = held_.get();
  bool ok = std::fflush(held) == 0 && std::fseek(held, 0, SEEK_SET) == 0 &&
            WriteAll(header, sizeof header);
  std::vector<uint8_t> chunk(1 << 16);
  uint64_t left = data;
  while (ok && left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    ok = std::fread(chunk.data(), 1, want, held) == want && WriteAll(chunk.data(), want);
    left -= want;
  }
  if (!ok) error = std::string("writing to standard output failed: ") + std::strerror(errno);
  Abort();
  return ok;
}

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
