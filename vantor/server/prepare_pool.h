#pragma once
// PreparePool: worker threads that run the preparation of requests read ahead (see
// types::Preparer). The newest work is taken first: the request thread runs its requests from
// the oldest, so the two meet in the middle of what was read instead of racing for the same
// request. Before its request runs, the request thread claims the work: unstarted work is
// dropped (the operation does it itself), started work is waited for.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::server {

class PreparedWork {
 public:
  explicit PreparedWork(std::function<void()> work) : work_(std::move(work)) {}
  // Claim returns once the work has finished or will never start.
  void Claim();
  // Run runs the work unless it was claimed first.
  void Run();

 private:
  enum : int { kWaiting, kRunning, kDone, kDropped };
  std::function<void()> work_;
  std::atomic<int> state_{kWaiting};
};

class PreparePool {
 public:
  // threads 0: one per processor.
  explicit PreparePool(size_t threads = 0, size_t capacity = 4096);
  ~PreparePool();
  PreparePool(const PreparePool&) = delete;
  PreparePool& operator=(const PreparePool&) = delete;

  // Submit queues work; when the pool is full it is not queued, and claiming it returns at
  // once.
  std::shared_ptr<PreparedWork> Submit(std::function<void()> work);

 private:
  void workLoop();

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<PreparedWork>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::server
