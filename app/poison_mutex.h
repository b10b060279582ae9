// A mutex that remembers when a holder left it by an exception, so that the
// next holder can tell that the value it guards may be half changed.
#pragma once

#include <exception>
#include <mutex>

namespace tarnsight {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(m), exceptions_(std::uncaught_exceptions()) {
      m_.mutex_.lock();
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
      m_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Whether an earlier holder left by an exception.
    bool poisoned() const { return m_.poisoned_; }

   private:
    PoisonMutex& m_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace tarnsight
