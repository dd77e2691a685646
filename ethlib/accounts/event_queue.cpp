/*
 * Passes wallet events between threads in first-in, first-out order, with one mutex guarding the
 * deque and the closed flag. Push sleeps on notFull_ and Pop on notEmpty_, and each signals the
 * other's condition after changing the deque.
 */
#include "ethlib/accounts/event_queue.h"

namespace eth::accounts {

bool WalletEventQueue::Push(WalletEvent ev) {
  std::unique_lock lock(mu_);
  notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(ev));
  notEmpty_.notify_one();
  return true;
}

std::optional<WalletEvent> WalletEventQueue::Pop() {
  std::unique_lock lock(mu_);
  notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
  // An empty queue gets here only after Close, so events queued before closing are still handed
  // out first.
  if (items_.empty()) return std::nullopt;
  WalletEvent ev = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return ev;
}

std::optional<WalletEvent> WalletEventQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  WalletEvent ev = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return ev;
}

void WalletEventQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
}

bool WalletEventQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t WalletEventQueue::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace eth::accounts
