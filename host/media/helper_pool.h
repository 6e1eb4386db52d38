// A few threads that take the parts of one job while the thread that gave
// it goes on with its own work, until it waits for the job: for work that
// splits into independent parts (the output frames of a long resampling),
// on cores that would otherwise wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class HelperPool {
 public:
  explicit HelperPool(int helpers);
  // Waits for the job under way.
  ~HelperPool();
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  int helpers() const { return static_cast<int>(threads_.size()); }
  // Starts part(0) .. part(parts - 1), each on a helper (`parts` is 1 to
  // helpers()), after the job before it is done.
  void Start(int parts, std::function<void(int)> part);
  // Returns once every part of the job started last has returned.
  void Wait();

 private:
  void Serve(int index);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::function<void(int)> part_;
  int parts_ = 0;
  int pending_ = 0;          // parts not yet done
  uint64_t generation_ = 0;  // one more for every job
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace host
