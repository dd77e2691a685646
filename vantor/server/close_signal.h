#pragma once
// CloseSignal: where the request and response threads of a connection report the error that
// ends it. Two slots, so the second thread to fail never waits; the watcher acts on the first.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "ethlib/common/error.h"

namespace orvane::server {

class CloseSignal {
 public:
  void Put(std::optional<eth::Error> err) {
    std::lock_guard lock(mu_);
    if (items_.size() >= 2) return;
    items_.push_back(std::move(err));
    cv_.notify_all();
  }
  // Wait gives the first value put; an empty value means the connection closed without error.
  std::optional<eth::Error> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty(); });
    return items_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::optional<eth::Error>> items_;
};

}  // namespace orvane::server
