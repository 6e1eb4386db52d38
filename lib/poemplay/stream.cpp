#include "lib/poemplay/stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "host/common/status.h"

namespace poemplay {

namespace {

// Room for about a second of the largest frames (16-bit stereo at 192 kHz):
// the render and the caller meet a few times a second of sound at most.
constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

// The bounded buffer between the render's thread (the producer) and the
// caller: a ring whose two ends each side copies outside the lock, since
// only the producer writes at the tail and only the caller reads at the
// head. Each side wakes the other only when that one waits and there is
// enough for it (half the ring, or what the caller still wants).
class Stream::Buffer : public SampleOutput, public Observer {
 public:
  Buffer(bool widen, uint64_t skip_bytes)
      : ring_(kBufferBytes), widen_(widen), skip_bytes_(skip_bytes) {}

  // ---- the render's side ----
  void Begin(const SoundFormat&, std::optional<uint64_t>) override {}
  void Append(const void* data, size_t bytes) override {
    const auto* p = static_cast<const uint8_t*>(data);
    if (widen_) {
      // 16-bit mono as stereo: each sample twice.
      widened_.resize(2 * bytes);
      for (size_t i = 0; i + 1 < bytes; i += 2) {
        std::memcpy(&widened_[2 * i], p + i, 2);
        std::memcpy(&widened_[2 * i + 2], p + i, 2);
      }
      p = widened_.data();
      bytes *= 2;
    }
    if (skip_bytes_ > 0) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_bytes_, bytes));
      skip_bytes_ -= skipped;
      p += skipped;
      bytes -= skipped;
    }
    while (bytes > 0) {
      std::unique_lock lock(mutex_);
      while (count_ == ring_.size() && !closing_) {
        producer_waits_ = true;
        space_.wait(lock);
        producer_waits_ = false;
      }
      if (closing_) return;
      const size_t tail = (head_ + count_) % ring_.size();
      const size_t n = std::min({bytes, ring_.size() - count_, ring_.size() - tail});
      lock.unlock();
      std::memcpy(&ring_[tail], p, n);
      lock.lock();
      count_ += n;
      p += n;
      bytes -= n;
      if (consumer_waits_ && (count_ >= consumer_needs_ || count_ == ring_.size())) {
        data_.notify_one();
      }
    }
  }
  bool failed() const override { return closing_.load(std::memory_order_relaxed); }
  int StopCode() override {
    return closing_.load(std::memory_order_relaxed) ? host::exit_code::kInternal : 0;
  }
  void End() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    data_.notify_all();
  }

  // ---- the caller's side ----
  size_t Read(uint8_t* out, size_t bytes) {
    size_t got = 0;
    std::unique_lock lock(mutex_);
    while (got < bytes) {
      if (count_ == 0) {
        if (ended_) break;
        consumer_waits_ = true;
        consumer_needs_ = std::min(bytes - got, ring_.size() / 2);
        data_.wait(lock);
        consumer_waits_ = false;
        continue;
      }
      const size_t n = std::min({bytes - got, count_, ring_.size() - head_});
      const size_t at = head_;
      lock.unlock();
      std::memcpy(out + got, &ring_[at], n);
      lock.lock();
      head_ = (head_ + n) % ring_.size();
      count_ -= n;
      got += n;
      if (producer_waits_ && ring_.size() - count_ >= ring_.size() / 2) space_.notify_one();
    }
    return got;
  }
  bool ended() const {
    const std::lock_guard lock(mutex_);
    return ended_ && count_ == 0;
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    space_.notify_all();
  }

 private:
  std::vector<uint8_t> ring_;
  const bool widen_;
  uint64_t skip_bytes_;
  std::vector<uint8_t> widened_;
  mutable std::mutex mutex_;
  std::condition_variable data_;
  std::condition_variable space_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool producer_waits_ = false;
  bool consumer_waits_ = false;
  size_t consumer_needs_ = 0;
  bool ended_ = false;
  std::atomic<bool> closing_ = false;
};

Stream::Stream(std::shared_ptr<const Prepared> module, const Settings& settings, bool stereo,
               uint64_t from_frame) {
  format_ = FormatFor(settings);
  const bool widen = stereo && format_.channels == 1 && format_.bits == 16;
  if (widen) format_.channels = 2;
  buffer_ = std::make_unique<Buffer>(widen, from_frame * format_.frame_bytes());
  thread_ = std::thread([this, module = std::move(module), settings] {
    try {
      outcome_ = Render(*module, settings, buffer_.get(), buffer_.get());
    } catch (const std::bad_alloc&) {
      outcome_ = Outcome{};
      outcome_.code = host::exit_code::kInternal;
      outcome_.reason = "out of memory";
    } catch (const std::exception& e) {
      outcome_ = Outcome{};
      outcome_.code = host::exit_code::kInternal;
      outcome_.reason = std::string("internal error: ") + e.what();
    }
    buffer_->End();
  });
}

Stream::~Stream() {
  buffer_->Close();
  thread_.join();
}

size_t Stream::Read(void* buffer, size_t frames) {
  const size_t frame_bytes = format_.frame_bytes();
  return buffer_->Read(static_cast<uint8_t*>(buffer), frames * frame_bytes) / frame_bytes;
}

bool Stream::ended() const {
  return buffer_->ended();
}

}  // namespace poemplay
