#pragma once
// BoundedQueue: the response queue between the request thread (the one producer) and the
// response thread (the one consumer) of a connection.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace orvane::server {

// Push waits while the queue is full; PopAll waits while it is empty and takes everything
// queued. The consumer is woken for an urgent item, once `wakeBatch` items wait, or by Wake:
// waking the writer for every single response would cost a context switch each. Close wakes both sides for
// good: pushes are refused and pops give nothing, dropping what was queued.
template <class T>
class BoundedQueue {
 public:
  BoundedQueue(size_t capacity, size_t wakeBatch) : capacity_(capacity), wakeBatch_(wakeBatch) {}

  bool Push(T item, bool urgent) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (urgent || items_.size() >= wakeBatch_ || items_.size() >= capacity_) {
      wakeable_ = true;
      notEmpty_.notify_one();
    }
    return true;
  }

  // WaitForRoom waits until a Push would not wait; false once the queue is closed. With one
  // producer the room stays until that producer pushes, so it can wait here first and push
  // later under a lock that others need, without ever waiting while holding it.
  bool WaitForRoom() {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    return !closed_;
  }

  // Wake lets the consumer take what is queued now.
  void Wake() {
    std::lock_guard lock(mu_);
    if (items_.empty() || wakeable_) return;
    wakeable_ = true;
    notEmpty_.notify_one();
  }

  // PopAll moves every queued item into `out` (emptied first); false once the queue is closed.
  bool PopAll(std::deque<T>& out) {
    out.clear();
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || (wakeable_ && !items_.empty()); });
    if (closed_) return false;
    const bool wasFull = items_.size() >= capacity_;
    out.swap(items_);
    wakeable_ = false;
    if (wasFull) notFull_.notify_one();
    return true;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  const size_t capacity_;
  const size_t wakeBatch_;
  std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool wakeable_ = false;  // an urgent item or a batch is waiting
  bool closed_ = false;
};

}  // namespace orvane::server
