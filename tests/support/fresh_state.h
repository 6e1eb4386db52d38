// The show's records are thread_local and zero when a thread starts: a test
// that works on them outside a machine's run takes a fresh set this way.
#pragma once

#include <functional>
#include <thread>

namespace test {

// Runs `body` on a thread of its own and waits for it. gtest's EXPECT_*
// report from there as usual; a failed ASSERT_* ends `body` only.
inline void WithFreshRecords(const std::function<void()>& body) {
  std::thread(body).join();
}

}  // namespace test
