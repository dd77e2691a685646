#pragma once
// Signal notification: several parts of the process may each register for a signal and each
// registration receives its own copy. A queue holds a bounded number of pending signals; further
// ones are dropped while it is full (a pending interrupt is as good as two).
//
//   auto q = eth::NotifySignals({SIGINT});
//   int sig = q->Wait();            // blocks until an interrupt arrives
//   eth::StopSignals(q);            // no more copies; the default action returns when unused

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace eth {

class SignalQueue {
 public:
  explicit SignalQueue(size_t capacity) : capacity_(capacity ? capacity : 1) {}
  int Wait();
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Push queues a signal; it is dropped when the queue is full.
  void Push(int sig);

 private:
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> pending_;
};

// NotifySignals registers a new queue for the given signals.
std::shared_ptr<SignalQueue> NotifySignals(const std::vector<int>& signals, size_t capacity = 1);
// StopSignals unregisters a queue.
void StopSignals(const std::shared_ptr<SignalQueue>& queue);
// SignalName is the lower-case description of a signal ("interrupt" for SIGINT,
// "terminated" for SIGTERM).
std::string SignalName(int sig);

}  // namespace eth
