// A WAV file written to a stream that cannot seek back (standard output,
// a pipe into a player), as the samples come: the header goes out first,
// with the length of the data when it is known in advance, else with the
// sizes that say "to the end of the stream" (FFFFFFFFh), which players and
// converters read as a stream. The samples follow through a buffer. Where
// the stream is a file after all (standard output sent to one), a header of
// unknown length is completed at the end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/common/status.h"
#include "host/media/fd_writer.h"

namespace host {

// The RIFF and data sizes of a WAV stream of unknown length.
inline constexpr uint32_t kWavStreamingSize = 0xFFFFFFFFu;

class WavStreamWriter {
 public:
  // `fd` is standard output's descriptor (another one in tests); `name`
  // says what it is in messages.
  explicit WavStreamWriter(int fd, std::string name = "standard output");

  // Writes the header at once: `data_bytes` of samples, or a stream of
  // unknown length. A known length beyond the 4 GiB of a WAV file fails.
  Status Start(uint16_t channels, uint16_t bits, uint32_t rate_hz,
               std::optional<uint64_t> data_bytes);
  // Sample data in the file's byte order (little-endian PCM).
  Status Append(const void* data, size_t bytes);
  // Hands what is held to the reader now.
  Status Flush();
  // Writes out the rest. A length given at the start must have been met.
  Status Finish();

 private:
  Status Failed();

  FdWriter out_;
  std::string name_;
  std::optional<uint64_t> data_bytes_;
  uint64_t appended_ = 0;
  uint16_t channels_ = 0;
  uint16_t bits_ = 0;
  uint32_t rate_hz_ = 0;
  off_t header_at_ = -1;  // where the header lies in a file, or -1
  Status failure_;
};

}  // namespace host
