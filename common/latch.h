#pragma once
// Latch: a one-shot signal that carries no value. Released once; every waiter wakes, and every
// later wait returns at once.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::common {

class Latch {
 public:
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool Released() const {
    std::lock_guard lock(mu_);
    return released_;
  }
  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
  }
  // WaitFor reports whether the latch was released within the timeout.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return released_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
};

}  // namespace orvane::common
