#include "app/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace tarnsight {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, ThreadsOnDemandUpToTheCeilingThenQueued) {
  BlockingPool pool(3, 200ms);
  std::latch release(1);
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] {
      ++started;
      release.wait();
      ++done;
    });
  }
  // Each wait gives up after 30 s, however busy the machine. The pause after
  // the third start gives a fourth thread, were one started, time to show.
  for (int i = 0; i < 6000 && started < 3; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(pool.thread_count(), 3u);
  release.count_down();
  for (int i = 0; i < 6000 && done < 5; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done, 5);
  // Idle threads leave after 200 ms.
  for (int i = 0; i < 3000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, AnEscapingFailureEndsOnlyItsTask) {
  std::atomic<int> done{0};
  {
    BlockingPool pool(2, 100ms);
    pool.submit([] { throw std::runtime_error("task broke"); });
    pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace tarnsight
