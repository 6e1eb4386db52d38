/*
 * Runs one job at a time on a fixed set of threads, helper i taking part i. Start waits for the
 * previous job, then publishes the new one under the mutex by raising generation_, and the helper
 * that finishes last wakes Wait.
 */
#include "host/media/helper_pool.h"

#include <algorithm>
#include <utility>

namespace host {

HelperPool::HelperPool(int helpers) {
  threads_.reserve(static_cast<size_t>(std::max(helpers, 0)));
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { Serve(i); });
}

HelperPool::~HelperPool() {
  Wait();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void HelperPool::Start(int parts, std::function<void(int)> part) {
  parts = std::clamp(parts, 0, helpers());
  Wait();
  if (parts == 0) return;
  {
    std::lock_guard lock(mutex_);
    part_ = std::move(part);
    parts_ = parts;
    pending_ = parts;
    ++generation_;
  }
  start_.notify_all();
}

void HelperPool::Wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void HelperPool::Serve(int index) {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    // Helpers beyond the job's parts are not counted in pending_, so they go back to sleep without
    // touching it.
    if (index >= parts_) continue;
    lock.unlock();
    // part_ stays as it is until every part is done.
    part_(index);
    lock.lock();
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace host
