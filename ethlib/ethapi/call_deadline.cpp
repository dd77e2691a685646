/*
 * Cancels EVM runs that outlast their time-out, using one thread and a multimap ordered by
 * deadline. A guard adds its entry on construction and erases it on destruction, while the loop
 * sleeps until the earliest deadline still ahead. The map, wake-up time and stop flag are shared
 * under one mutex, so once a guard is gone the loop can no longer touch its EVM.
 */
#include "ethlib/ethapi/call_deadline.h"

namespace eth::ethapi {

CallDeadlines& CallDeadlines::Shared() {
  static CallDeadlines watcher;
  return watcher;
}

CallDeadlines::CallDeadlines() : thread_([this] { loop(); }) {}

CallDeadlines::~CallDeadlines() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

CallDeadlines::Guard::Guard(CallDeadlines& owner, vm::EVM& evm, std::chrono::milliseconds timeout) : owner_(owner) {
  std::lock_guard lock(owner_.mu_);
  it_ = owner_.pending_.emplace(Clock::now() + timeout, &evm);
  // Only a deadline before the watcher's next wake-up needs to wake it.
  if (it_->first < owner_.wakeAt_) owner_.cv_.notify_one();
}

CallDeadlines::Guard::~Guard() {
  std::lock_guard lock(owner_.mu_);
  owner_.pending_.erase(it_);
}

void CallDeadlines::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    const auto now = Clock::now();
    // Expired entries stay until their guard removes them; cancelling twice is harmless.
    auto it = pending_.begin();
    for (; it != pending_.end() && it->first <= now; ++it) it->second->Cancel();
    wakeAt_ = it == pending_.end() ? Clock::time_point::max() : it->first;
    if (wakeAt_ == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, wakeAt_);
    }
  }
}

std::string TimeoutText(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out;
  if (ms >= 3'600'000) {
    out += std::to_string(ms / 3'600'000) + "h";
    ms %= 3'600'000;
  }
  // Minutes follow hours even when zero, so 3'600'000 ms reads 1h0m0s.
  if (!out.empty() || ms >= 60'000) {
    out += std::to_string(ms / 60'000) + "m";
    ms %= 60'000;
  }
  out += std::to_string(ms / 1000);
  if (ms % 1000) {
    // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, which becomes "1050", then "050",
    // then "05", giving 1.05s.
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

}  // namespace eth::ethapi
