// The pool that runs the commands' blocking work: threads are made on demand
// up to a ceiling (then tasks queue), and an idle thread leaves after a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnsight {

class BlockingPool {
 public:
  static constexpr size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleTimeout{10};

  explicit BlockingPool(size_t max_threads = kMaxThreads,
                        std::chrono::milliseconds idle_timeout = kIdleTimeout);
  // Waits for every queued and running task.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues one task. A task must not let an exception escape: the callers
  // wrap their work in the command guard; anything that still escapes is
  // logged and dropped.
  void submit(std::function<void()> task);

  // Threads alive right now (busy or idle).
  size_t thread_count() const;

 private:
  void run_thread();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_gone_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tarnsight
