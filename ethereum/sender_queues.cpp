/*
 * Sends transactions on several threads while allowing one send at a time per sender. Add queues a
 * transaction in waiting_ and lists its sender in ready_; work takes a sender from there, marks it
 * in inFlight_, sends, and lists it again if more waits. mu_ guards these containers and ending_,
 * which end sets before it joins the threads.
 */
#include "ethereum/sender_queues.h"

#include <algorithm>

namespace orvane::ethereum {

SenderQueues::SenderQueues(size_t workers, Send send) : send_(std::move(send)) {
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

SenderQueues::~SenderQueues() { Stop(); }

void SenderQueues::Add(const eth::Address& from, eth::Transaction tx) {
  {
    std::lock_guard lock(mu_);
    auto& queue = waiting_[from];
    queue.push_back(std::move(tx));
    // A sender with earlier transactions is already ready or in flight.
    if (queue.size() > 1 || inFlight_.contains(from)) return;
    ready_.push_back(from);
  }
  cv_.notify_one();
}

void SenderQueues::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !ready_.empty() || ending_; });
    if (ready_.empty()) return;  // ending, and nothing left that may be sent
    const eth::Address from = ready_.front();
    ready_.pop_front();
    auto& queue = waiting_[from];
    eth::Transaction tx = std::move(queue.front());
    queue.pop_front();
    inFlight_.insert(from);
    // The lock is released for the send so that Add and the other workers can go on meanwhile.
    lock.unlock();
    send_(tx);
    lock.lock();
    inFlight_.erase(from);
    // Looked up anew because end may have cleared waiting_ during the send.
    auto it = waiting_.find(from);
    if (it != waiting_.end() && !it->second.empty()) {
      // The sender goes to the back, so those already listed get their turn first.
      ready_.push_back(from);
      cv_.notify_one();
    } else if (it != waiting_.end()) {
      waiting_.erase(it);
    }
    if (ending_) cv_.notify_all();
  }
}

void SenderQueues::end(bool drop) {
  {
    std::lock_guard lock(mu_);
    if (drop) {
      ready_.clear();
      waiting_.clear();
    }
    ending_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void SenderQueues::Drain() { end(false); }

void SenderQueues::Stop() { end(true); }

}  // namespace orvane::ethereum
