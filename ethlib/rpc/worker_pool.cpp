/*
 * Submit queues a task under mu_ and starts a thread when fewer threads are idle than tasks are
 * queued. The threads loop in run(), taking tasks from the front and releasing the lock while one
 * executes. A thread that leaves run() records its id, so that a later Submit can join it.
 */
#include "ethlib/rpc/worker_pool.h"

#include <algorithm>

namespace eth::rpc {

WorkerPool::WorkerPool(size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_retire)
    : min_threads_(std::max<size_t>(1, min_threads)),
      max_threads_(std::max(max_threads, std::max<size_t>(1, min_threads))),
      idle_retire_(idle_retire) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size() && live_ < max_threads_) {
    // Retired threads have returned from run(); reap them before starting another.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (std::find(retired_.begin(), retired_.end(), it->get_id()) != retired_.end()) {
        retired_.erase(std::find(retired_.begin(), retired_.end(), it->get_id()));
        // Joining under mu_ cannot deadlock: the id was recorded with the lock held, so that
        // thread has already released it.
        it->join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    ++live_;
    threads_.emplace_back([this] { run(); });
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, idle_retire_, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // False means idle_retire_ passed with no task and no stop, so the thread leaves if more than
    // min_threads_ are live.
    if (!woke) {
      if (live_ > min_threads_) break;
      continue;
    }
    if (tasks_.empty()) break;  // stopping with nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --live_;
  retired_.push_back(std::this_thread::get_id());
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace eth::rpc
