// A lock-free ring of interleaved float frames between one producer thread
// (the machine's) and one consumer (the audio device's callback). The two
// counters only grow; each side writes one of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

class AudioRing {
 public:
  // Room for at least `min_frames` frames of `channels` samples.
  AudioRing(size_t min_frames, int channels) : channels_(size_t(channels)) {
    size_t capacity = 1;
    while (capacity < min_frames) capacity <<= 1;
    capacity_ = capacity;
    data_.assign(capacity_ * channels_, 0.0f);
  }
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  // Producer: appends up to `count` frames; returns how many fitted.
  size_t Write(const float* frames, size_t count) {
    const uint64_t write = write_.load(std::memory_order_relaxed);
    const uint64_t read = read_.load(std::memory_order_acquire);
    count = std::min<size_t>(count, capacity_ - size_t(write - read));
    CopyIn(frames, write, count);
    write_.store(write + count, std::memory_order_release);
    return count;
  }

  // Consumer: takes up to `count` frames; returns how many there were.
  size_t Read(float* frames, size_t count) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const uint64_t write = write_.load(std::memory_order_acquire);
    count = std::min<size_t>(count, size_t(write - read));
    CopyOut(frames, read, count);
    read_.store(read + count, std::memory_order_release);
    return count;
  }

  // Either side: frames waiting to be read (a snapshot).
  size_t fill_frames() const {
    const uint64_t read = read_.load(std::memory_order_acquire);
    const uint64_t write = write_.load(std::memory_order_acquire);
    return size_t(write - read);
  }

 private:
  // The part of `count` frames from `at` that lies before the ring's end.
  size_t Split(uint64_t at, size_t count, size_t& start) const {
    start = size_t(at & (capacity_ - 1));
    return std::min(count, capacity_ - start);
  }
  void CopyIn(const float* frames, uint64_t at, size_t count) {
    size_t start;
    size_t first = Split(at, count, start);
    std::memcpy(&data_[start * channels_], frames, first * channels_ * sizeof(float));
    std::memcpy(data_.data(), frames + first * channels_,
                (count - first) * channels_ * sizeof(float));
  }
  void CopyOut(float* frames, uint64_t at, size_t count) const {
    size_t start;
    size_t first = Split(at, count, start);
    std::memcpy(frames, &data_[start * channels_], first * channels_ * sizeof(float));
    std::memcpy(frames + first * channels_, data_.data(),
                (count - first) * channels_ * sizeof(float));
  }

  size_t channels_;
  size_t capacity_;
  std::vector<float> data_;
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace host
