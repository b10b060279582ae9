/*
 * Runs queued tasks on detached threads. submit wakes an idle thread or starts one, run_thread
 * takes tasks in order until its idle wait times out, and the destructor waits for threads_ to
 * reach zero. mutex_ guards the queue and counters and is released while a task runs.
 */
#include "app/blocking_pool.h"

#include <utility>

#include "app/failure_wording.h"

namespace tarnsight {

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_gone_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // A notified thread counts as idle until it gets the lock, so earlier queued tasks are set
  // against idle_: with one idle and two queued, 1 > 1 fails and another thread is considered.
  if (idle_ > queue_.size() - 1) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // queued until a thread is free
  ++threads_;
  try {
    std::thread([this] { run_thread(); }).detach();
  } catch (...) {
    --threads_;
    if (threads_ == 0) {
      // No thread at all: run it here rather than lose it.
      auto t = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      t();
    }
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::run_thread() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken =
          wake_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      log_caught_failure();
    }
    // Destroys the task's captures before the lock is taken again.
    task = nullptr;
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) all_gone_.notify_all();
}

}  // namespace tarnsight
