#include "host/media/wav_writer.h"

#include <unistd.h>

#include <cstring>

namespace host {

namespace {

constexpr size_t kHeaderBytes = kWavHeaderBytes;
// Sizes must fit the 32-bit RIFF fields.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void BuildWavHeader(uint8_t (&h)[kWavHeaderBytes], uint16_t channels, uint16_t bits,
                    uint32_t rate_hz, uint32_t data_bytes) {
  const uint16_t block_align = static_cast<uint16_t>(channels * (bits / 8));
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, channels);
  Put32(h + 24, rate_hz);
  Put32(h + 28, rate_hz * block_align);
  Put16(h + 32, block_align);
  Put16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data_bytes);
}

bool WavWriter::Open(const std::string& path, std::string& error) {
  data_bytes_ = 0;
  failed_ = false;
  if (!out_.Open(path, error)) return false;
  uint8_t header[kHeaderBytes] = {};
  if (std::fwrite(header, 1, sizeof header, out_.file()) != sizeof header) {
    error = "writing \"" + path + "\" failed";
    failed_ = true;
    out_.Abort();
    return false;
  }
  return true;
}

bool WavWriter::Append(const void* data, size_t bytes, std::string& error) {
  if (failed_ || !out_.is_open()) return false;
  if (data_bytes_ + bytes > kMaxDataBytes) {
    error = "\"" + out_.path() + "\" would pass the 4 GiB limit of a WAV file";
    failed_ = true;
    return false;
  }
  if (std::fwrite(data, 1, bytes, out_.file()) != bytes) {
    error = "writing \"" + out_.path() + "\" failed";
    failed_ = true;
    return false;
  }
  data_bytes_ += bytes;
  return true;
}

bool WavWriter::Finish(uint16_t channels, uint16_t bits, uint32_t rate_hz, bool force,
                       std::string& error) {
  if (failed_ || !out_.is_open()) {
    if (error.empty()) error = "\"" + out_.path() + "\" could not be written";
    out_.Abort();
    return false;
  }
  uint16_t block_align = static_cast<uint16_t>(channels * (bits / 8));
  if (data_bytes_ % block_align != 0) {
    // A partial frame cannot be played; leave it out.
    data_bytes_ -= data_bytes_ % block_align;
  }
  uint8_t h[kHeaderBytes];
  BuildWavHeader(h, channels, bits, rate_hz, static_cast<uint32_t>(data_bytes_));
  std::FILE* f = out_.file();
  bool ok = std::fflush(f) == 0 &&
            ftruncate(fileno(f), static_cast<off_t>(kHeaderBytes + data_bytes_)) == 0 &&
            std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
  if (!ok) {
    error = "writing \"" + out_.path() + "\" failed";
    failed_ = true;
    out_.Abort();
    return false;
  }
  return out_.Commit(force, error);
}

}  // namespace host
