// The helpers that take a job's parts in the background: every part runs
// once per job, on its own thread, and a job is done when Wait returns.
#include "host/media/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(HelperPool, RunsEveryPartOnceAJobAndWaitsForThemAll) {
  host::HelperPool pool(3);
  ASSERT_EQ(pool.helpers(), 3);
  std::vector<int> runs(3, 0);  // each part writes only its own element
  std::vector<std::thread::id> threads(3);
  const std::thread::id caller = std::this_thread::get_id();
  for (int job = 1; job <= 200; ++job) {
    const int parts = 1 + job % 3;
    pool.Start(parts, [&](int p) {
      ++runs[size_t(p)];
      threads[size_t(p)] = std::this_thread::get_id();
    });
    if (job % 2 == 0) pool.Wait();  // else the next Start waits for it
  }
  pool.Wait();
  // Jobs 1 .. 200 have 2, 3, 1, 2, 3, 1, ... parts.
  EXPECT_EQ(runs, (std::vector<int>{200, 134, 67}));
  for (const std::thread::id& id : threads) EXPECT_NE(id, caller);
}

TEST(HelperPool, WaitsForTheJobUnderWayAsItEnds) {
  std::atomic<int> done{0};
  {
    host::HelperPool pool(2);
    pool.Start(2, [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.fetch_add(1);
    });
  }
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
