// Bytes written to a file descriptor through a buffer of their own (1 MiB
// unless told), with the reason of the first failed write kept: the
// writers of long sound files and streams make one write() per buffer, not
// one per few KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class FdWriter {
 public:
  static constexpr size_t kDefaultBytes = size_t{1} << 20;

  explicit FdWriter(int fd = -1, size_t buffer_bytes = kDefaultBytes);
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Starts over on `fd` (nothing held, no failure).
  void Reset(int fd);
  // Takes `bytes`; false once a write has failed (later calls do nothing).
  bool Write(const void* data, size_t bytes);
  // Writes out what is held.
  bool Flush();
  // The error number of the first failed write (EPIPE: the reader went
  // away), or 0.
  int error() const { return error_; }
  bool failed() const { return error_ != 0; }
  // Bytes taken since Reset, held ones included.
  uint64_t taken() const { return taken_; }
  int fd() const { return fd_; }

 private:
  bool WriteAll(const uint8_t* data, size_t bytes);

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;
  uint64_t taken_ = 0;
  int error_ = 0;
};

}  // namespace host
