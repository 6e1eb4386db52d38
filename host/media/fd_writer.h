// Bytes written to a file descriptor through a buffer of their own (1 MiB
// unless told), with the reason of the first failed write kept: the
// writers of long sound files and streams make one write() per buffer, not
// one per few KiB. In the background, a thread of the writer's own writes
// each full buffer while the next one fills (the copy into the kernel's
// cache, a good part of a fast render's time, overlaps the render); Flush
// returns once everything is written, and a failure shows at the next call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class FdWriter {
 public:
  static constexpr size_t kDefaultBytes = size_t{1} << 20;

  enum class Mode { kInline, kBackground };

  explicit FdWriter(int fd = -1, size_t buffer_bytes = kDefaultBytes, Mode mode = Mode::kInline);
  // Waits for a write under way (what is held and not flushed is dropped).
  ~FdWriter();
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Starts over on `fd` (nothing held, no failure).
  void Reset(int fd);
  // Takes `bytes`; false once a write has failed (later calls do nothing).
  bool Write(const void* data, size_t bytes);
  // Writes out what is held (and waits for the background's writes).
  bool Flush();
  // The error number of the first failed write (EPIPE: the reader went
  // away), or 0.
  int error() const { return error_.load(std::memory_order_acquire); }
  bool failed() const { return error() != 0; }
  // Bytes taken since Reset, held ones included.
  uint64_t taken() const { return taken_; }
  int fd() const { return fd_; }

 private:
  bool WriteAll(const uint8_t* data, size_t bytes);
  // Writes the held bytes out, or hands them to the background.
  bool WriteHeld();
  // Background: the thread's loop, and waiting for it to be idle.
  void Serve();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  int fd_;
  const Mode mode_;
  std::vector<uint8_t> buffer_;
  size_t held_ = 0;
  uint64_t taken_ = 0;
  std::atomic<int> error_ = 0;

  // The background: the buffer its thread writes from (handed over with
  // `handed_` bytes while `busy_`), and the thread, started at the first
  // hand-over.
  std::vector<uint8_t> spare_;
  size_t handed_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::thread thread_;
};

}  // namespace host
