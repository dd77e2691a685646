/*
 * Runs submitted work on a fixed set of threads, newest first, while letting the submitter
 * withdraw it. The pool's mutex guards the queue and the stop flag; whether an item runs is
 * settled by its own atomic state, so a claimed item may stay queued and is skipped when a worker
 * reaches it.
 */
#include "vantor/server/prepare_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

namespace orvane::server {

void PreparedWork::Claim() {
  int expected = kWaiting;
  // On failure the exchange stores the actual state in expected: kRunning leads to the wait, kDone
  // or kDropped returns at once.
  if (state_.compare_exchange_strong(expected, kDropped)) return;
  while (expected == kRunning) {
    state_.wait(kRunning);
    expected = state_.load();
  }
}

void PreparedWork::Run() {
  int expected = kWaiting;
  if (!state_.compare_exchange_strong(expected, kRunning)) return;
  // Preparation only warms what the operation would compute anyway: a failure loses the
  // head start, nothing else.
  try {
    work_();
  } catch (const std::exception&) {
  }
  // Frees whatever the work captured before a claimant is released.
  work_ = nullptr;
  state_.store(kDone);
  state_.notify_all();
}

PreparePool::PreparePool(size_t threads, size_t capacity) : capacity_(capacity) {
  // hardware_concurrency may report 0, which becomes 1; 16 becomes 8.
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { workLoop(); });
    pthread_setname_np(threads_.back().native_handle(), "vantor-prepare");
  }
}

PreparePool::~PreparePool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

std::shared_ptr<PreparedWork> PreparePool::Submit(std::function<void()> work) {
  auto item = std::make_shared<PreparedWork>(std::move(work));
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= capacity_) {
      item->Claim();  // never queued: nothing to wait for
      return item;
    }
    queue_.push_back(item);
  }
  ready_.notify_one();
  return item;
}

void PreparePool::workLoop() {
  for (;;) {
    std::shared_ptr<PreparedWork> item;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping wins over queued work, which is then left unrun.
      if (stopping_) return;
      item = std::move(queue_.back());
      queue_.pop_back();
    }
    item->Run();
  }
}

}  // namespace orvane::server
