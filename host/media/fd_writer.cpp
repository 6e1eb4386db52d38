/*
 * Gathers bytes in a buffer and writes them out when it is full, either in the caller's thread or
 * by swapping the buffer with a spare that a second thread writes from. Write, Flush and the
 * destructor meet that thread through busy_: the caller touches spare_, handed_ and fd_ while it
 * is false, the thread while it is true. The first error stays in error_ and stops further writing
 * until Reset.
 */
#include "host/media/fd_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

// An empty buffer would keep the whole-buffer loop in Write from ever getting on, so it has at
// least one byte.
FdWriter::FdWriter(int fd, size_t buffer_bytes, Mode mode)
    : fd_(fd), mode_(mode), buffer_(buffer_bytes == 0 ? 1 : buffer_bytes) {
  if (mode_ == Mode::kBackground) spare_.resize(buffer_.size());
}

FdWriter::~FdWriter() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void FdWriter::Reset(int fd) {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // The thread may still be using fd_ and may yet set error_, so both are changed after it is
    // idle.
    WaitIdle(lock);
  }
  fd_ = fd;
  held_ = 0;
  taken_ = 0;
  error_ = 0;
}

bool FdWriter::Write(const void* data, size_t bytes) {
  if (failed()) return false;
  if (bytes == 0) return true;  // (`data` may then be null, as an empty vector's is)
  const auto* p = static_cast<const uint8_t*>(data);
  taken_ += bytes;
  // With a buffer of 1024 holding 1000, a write of 3000 first adds 24 and sends the buffer. The
  // other 2976 go straight out inline; in the background two buffers go and 928 bytes stay held.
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
  if (!WriteHeld()) return false;
  if (mode_ == Mode::kInline && bytes >= buffer_.size()) return WriteAll(p, bytes);
  // In the background, whole buffers in turn.
  while (bytes >= buffer_.size()) {
    std::memcpy(buffer_.data(), p, buffer_.size());
    held_ = buffer_.size();
    p += buffer_.size();
    bytes -= buffer_.size();
    if (!WriteHeld()) return false;
  }
  std::memcpy(buffer_.data(), p, bytes);
  held_ = bytes;
  return true;
}

bool FdWriter::Flush() {
  if (!WriteHeld()) return false;
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
  }
  return !failed();
}

bool FdWriter::WriteHeld() {
  if (failed()) return false;
  const size_t n = held_;
  held_ = 0;
  if (n == 0) return true;
  if (mode_ == Mode::kInline) return WriteAll(buffer_.data(), n);
  {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    // The write just waited for may have failed, so the error is looked at again before more is
    // handed over.
    if (failed()) return false;
    buffer_.swap(spare_);
    handed_ = n;
    busy_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  }
  work_.notify_one();
  return true;
}

void FdWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  idle_.wait(lock, [this] { return !busy_; });
}

void FdWriter::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return busy_ || stop_; });
    // Work comes before stopping: the thread ends when it is woken with nothing handed over.
    if (!busy_) return;
    const size_t n = handed_;
    lock.unlock();
    // The main thread leaves spare_ and fd_ alone while busy_.
    WriteAll(spare_.data(), n);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

bool FdWriter::WriteAll(const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    // write() may take fewer bytes than asked, so the loop goes on with the rest; a signal before
    // any byte was taken just repeats the call.
    const ssize_t n = write(fd_, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int number = n < 0 && errno != 0 ? errno : EIO;
      error_.store(number, std::memory_order_release);
      return false;
    }
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace host
