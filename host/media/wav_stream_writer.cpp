/*
 * Sends a WAV file through a buffered descriptor while the sound is still being made. The
 * constructor looks at what the descriptor is, Start sends the header, Append and Flush pass
 * samples on, and Finish either patches the header or checks the promised length. The first
 * failure is kept in failure_, and later calls return it without writing more.
 */
#include "host/media/wav_stream_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/media/wav_writer.h"

namespace host {

WavStreamWriter::WavStreamWriter(int fd, std::string name) : out_(fd), name_(std::move(name)) {
  // Into a pipe, whole buffers at a time: fewer wake-ups of either side.
  // (Where the pipe cannot grow it stays as it is.)
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(FdWriter::kDefaultBytes));
  }
  // Standard output sent to a file: the header can be completed at the end
  // (not in a file opened for appending, where every write lands at its end).
  if (fd >= 0 && S_ISREG(st.st_mode) && (fcntl(fd, F_GETFL) & O_APPEND) == 0) {
    // The current offset, not 0, since the file may already hold earlier output. If the seek fails
    // it yields -1, which leaves the header alone at the end.
    header_at_ = lseek(fd, 0, SEEK_CUR);
  }
}

// Turns the buffer's error into a status once and keeps it. A reader that has gone away (EPIPE)
// gets an exit code of its own, apart from real write errors.
Status WavStreamWriter::Failed() {
  if (failure_.ok()) {
    if (out_.error() == EPIPE) {
      failure_ = Status::Fail(exit_code::kOutputClosed, name_ + " was closed by its reader");
    } else {
      failure_ = Status::Fail(exit_code::kWriteFailed,
                              "writing to " + name_ + " failed: " + std::strerror(out_.error()));
    }
  }
  return failure_;
}

Status WavStreamWriter::Start(uint16_t channels, uint16_t bits, uint32_t rate_hz,
                              std::optional<uint64_t> data_bytes) {
  if (!failure_.ok()) return failure_;
  if (data_bytes && *data_bytes > kWavMaxDataBytes) {
    failure_ =
        Status::Fail(exit_code::kWriteFailed, "the sound passes the 4 GiB limit of a WAV file");
    return failure_;
  }
  data_bytes_ = data_bytes;
  channels_ = channels;
  bits_ = bits;
  rate_hz_ = rate_hz;
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader(header, channels, bits, rate_hz,
                 data_bytes ? static_cast<uint32_t>(*data_bytes) : 0);
  if (!data_bytes) {
    // Offsets 4 and 40 hold the RIFF size and the data size.
    for (const size_t at : {size_t{4}, size_t{40}}) {
      for (size_t i = 0; i < 4; ++i) header[at + i] = 0xFF;
    }
  }
  // Flushed at once so that a reader learns the format before the first samples arrive.
  if (!out_.Write(header, sizeof header) || !out_.Flush()) return Failed();
  return {};
}

Status WavStreamWriter::Append(const void* data, size_t bytes) {
  if (!failure_.ok()) return failure_;
  if (!out_.Write(data, bytes)) return Failed();
  appended_ += bytes;
  return {};
}

Status WavStreamWriter::Flush() {
  if (!failure_.ok()) return failure_;
  if (!out_.Flush()) return Failed();
  return {};
}

Status WavStreamWriter::Finish() {
  if (Status flushed = Flush(); !flushed) return flushed;
  // Past the limit the true size does not fit the 32-bit fields, so the streaming sizes stay.
  if (!data_bytes_ && header_at_ >= 0 && appended_ <= kWavMaxDataBytes) {
    uint8_t header[kWavHeaderBytes];
    BuildWavHeader(header, channels_, bits_, rate_hz_, static_cast<uint32_t>(appended_));
    // Writing at a given offset leaves the descriptor's own position after the samples, and the
    // flush above has already emptied the buffer.
    if (pwrite(out_.fd(), header, sizeof header, header_at_) !=
        static_cast<ssize_t>(sizeof header)) {
      failure_ = Status::Fail(exit_code::kWriteFailed,
                              "writing to " + name_ + " failed: " + std::strerror(errno));
    }
  }
  if (data_bytes_ && appended_ != *data_bytes_) {
    failure_ = Status::Fail(exit_code::kInternal,
                            "the sound came to " + std::to_string(appended_) + " bytes, not the " +
                                std::to_string(*data_bytes_) + " its header on " + name_ + " gave");
  }
  return failure_;
}

}  // namespace host
