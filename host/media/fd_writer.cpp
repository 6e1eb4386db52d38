#include "host/media/fd_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

FdWriter::FdWriter(int fd, size_t buffer_bytes)
    : fd_(fd), buffer_(buffer_bytes == 0 ? 1 : buffer_bytes) {}

void FdWriter::Reset(int fd) {
  fd_ = fd;
  held_ = 0;
  taken_ = 0;
  error_ = 0;
}

bool FdWriter::Write(const void* data, size_t bytes) {
  if (error_ != 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  taken_ += bytes;
  if (held_ + bytes <= buffer_.size()) {
    std::memcpy(buffer_.data() + held_, p, bytes);
    held_ += bytes;
    return true;
  }
  // Fill the buffer up, write it out; a large rest goes straight out.
  const size_t fill = buffer_.size() - held_;
  std::memcpy(buffer_.data() + held_, p, fill);
  held_ += fill;
  p += fill;
  bytes -= fill;
  if (!Flush()) return false;
  if (bytes >= buffer_.size()) return WriteAll(p, bytes);
  std::memcpy(buffer_.data(), p, bytes);
  held_ = bytes;
  return true;
}

bool FdWriter::Flush() {
  if (error_ != 0) return false;
  const size_t n = held_;
  held_ = 0;
  return n == 0 || WriteAll(buffer_.data(), n);
}

bool FdWriter::WriteAll(const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = write(fd_, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      if (error_ == 0) error_ = EIO;
      return false;
    }
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace host
