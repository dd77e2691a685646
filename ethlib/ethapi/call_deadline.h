#pragma once
// Deadlines for calls run on behalf of clients: one watcher thread cancels each EVM whose
// deadline passed, so a call that loops stops at its next jump or call instead of holding a
// server thread. Registering costs a map insertion, not a thread per call.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ethlib/vm/evm.h"

namespace eth::ethapi {

class CallDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // Shared is the process's watcher, started on first use.
  static CallDeadlines& Shared();

  CallDeadlines();
  ~CallDeadlines();
  CallDeadlines(const CallDeadlines&) = delete;
  CallDeadlines& operator=(const CallDeadlines&) = delete;

  // Guard cancels evm after timeout unless the guard is gone by then.
  class Guard {
   public:
    Guard(CallDeadlines& owner, vm::EVM& evm, std::chrono::milliseconds timeout);
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    CallDeadlines& owner_;
    std::multimap<Clock::time_point, vm::EVM*>::iterator it_;
  };

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, vm::EVM*> pending_;
  Clock::time_point wakeAt_ = Clock::time_point::max();
  bool stop_ = false;
  std::thread thread_;
};

// TimeoutText writes a duration as clients read it in "execution aborted (timeout = 5s)":
// 5s, 1.5s, 300ms, 1m30s.
std::string TimeoutText(std::chrono::milliseconds d);

}  // namespace eth::ethapi
