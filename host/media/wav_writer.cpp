/*
 * Writes PCM samples to a file behind a placeholder header and fills the header in at the end.
 * Open reserves the header's space, Append adds samples and counts them, and Complete cuts the
 * file to whole frames and writes the real header over the placeholder. The first failed Append
 * sticks in failure_ and makes Complete give the file up. BuildWavHeader does not depend on the
 * class and needs only the format and the data size.
 */
#include "host/media/wav_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr size_t kHeaderBytes = kWavHeaderBytes;
// Sizes must fit the 32-bit RIFF fields.
constexpr uint64_t kMaxDataBytes = kWavMaxDataBytes;

// WAV fields are little-endian, so the low byte goes first whatever the processor's order: 0x1234
// is stored as 34 12.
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
  // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36 bytes of header remain, plus
  // the data. Up to kWavMaxDataBytes the sum fits in 32 bits.
  Put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, channels);
  Put32(h + 24, rate_hz);
  // Bytes per second: 2 channels of 16 bits make 4-byte frames, at 44100 Hz 176400.
  Put32(h + 28, rate_hz * block_align);
  Put16(h + 32, block_align);
  Put16(h + 34, bits);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data_bytes);
}

Status WavWriter::Open(const std::string& path) {
  data_bytes_ = 0;
  failure_ = {};
  if (Status opened = out_.Open(path); !opened) return opened;
  // Zeros hold the place, so that samples start at byte 44 and nothing has to be moved later.
  uint8_t header[kHeaderBytes] = {};
  if (std::fwrite(header, 1, sizeof header, out_.file()) != sizeof header) {
    const int error_number = errno;
    out_.Abort();
    return Status::Fail(exit_code::kWriteFailed,
                        "writing \"" + path + "\" failed: " + std::strerror(error_number));
  }
  return {};
}

Status WavWriter::Append(const void* data, size_t bytes) {
  if (!failure_.ok()) return failure_;
  if (!out_.is_open()) return Status::Fail(exit_code::kWriteFailed, "the WAV file is not open");
  // Checked before writing, so the count stays within what the header's 32-bit fields can state.
  if (data_bytes_ + bytes > kMaxDataBytes) {
    failure_ = Status::Fail(exit_code::kWriteFailed,
                            "\"" + out_.path() + "\" would pass the 4 GiB limit of a WAV file");
    return failure_;
  }
  if (std::fwrite(data, 1, bytes, out_.file()) != bytes) {
    failure_ = Status::Fail(exit_code::kWriteFailed,
                            "writing \"" + out_.path() + "\" failed: " + std::strerror(errno));
    return failure_;
  }
  data_bytes_ += bytes;
  return {};
}

Status WavWriter::Complete(uint16_t channels, uint16_t bits, uint32_t rate_hz) {
  if (!failure_.ok() || !out_.is_open()) {
    out_.Abort();
    return failure_.ok() ? Status::Fail(exit_code::kWriteFailed, "the WAV file is not open")
                         : failure_;
  }
  uint16_t block_align = static_cast<uint16_t>(channels * (bits / 8));
  if (data_bytes_ % block_align != 0) {
    // A partial frame cannot be played; leave it out.
    data_bytes_ -= data_bytes_ % block_align;
  }
  uint8_t h[kHeaderBytes];
  BuildWavHeader(h, channels, bits, rate_hz, static_cast<uint32_t>(data_bytes_));
  std::FILE* f = out_.file();
  // The order matters: buffered samples must reach the file before it is cut through its
  // descriptor, or a later flush could write the partial frame back. Only then does the header
  // replace the placeholder at the start.
  bool ok = std::fflush(f) == 0 &&
            ftruncate(fileno(f), static_cast<off_t>(kHeaderBytes + data_bytes_)) == 0 &&
            std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f) == sizeof h;
  if (!ok) {
    const int error_number = errno;
    out_.Abort();
    return Status::Fail(exit_code::kWriteFailed,
                        "writing \"" + out_.path() + "\" failed: " + std::strerror(error_number));
  }
  return out_.Close();
}

}  // namespace host
