#pragma once
// An elastic pool for handler calls: it grows while every thread is busy (up to a cap) so a slow
// call never holds up the others, and idle threads above the minimum retire.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace eth::rpc {

class WorkerPool {
 public:
  explicit WorkerPool(size_t min_threads = 4, size_t max_threads = 256,
                      std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Submit queues a task; false after Stop.
  bool Submit(std::function<void()> task);
  // Stop finishes queued tasks and joins every thread.
  void Stop();
  size_t Threads() const;

 private:
  void run();

  const size_t min_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;
  size_t live_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace eth::rpc
