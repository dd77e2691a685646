/*
 * Routes each posted event by its exact C++ type into the queues of the subscriptions registered
 * for it, where readers wait. The mux lock guards the type table and the stopped flag, and a
 * subscription's own lock guards its queue and closed flag. Code that needs both, as post does,
 * takes the mux lock first; taking them the other way round could deadlock.
 */
#include "ethlib/core/event_mux.h"

#include <algorithm>

namespace eth {

std::optional<TypeMuxEvent> TypeMuxSubscription::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
  // The queue decides the result, not closed_, so a closed subscription still hands out its
  // backlog before the stream ends.
  if (queue_.empty()) return std::nullopt;
  TypeMuxEvent ev = std::move(queue_.front());
  queue_.pop_front();
  return ev;
}

std::optional<TypeMuxEvent> TypeMuxSubscription::NextFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  TypeMuxEvent ev = std::move(queue_.front());
  queue_.pop_front();
  return ev;
}

void TypeMuxSubscription::Unsubscribe() {
  // Removal comes before the clear: post delivers under the mux lock, so once remove returns no
  // delivery can refill the queue.
  if (auto mux = mux_.lock()) mux->remove(this);
  {
    std::lock_guard lock(mu_);
    queue_.clear();  // an unsubscribed reader wants nothing more
  }
  close();
}

bool TypeMuxSubscription::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void TypeMuxSubscription::deliver(const TypeMuxEvent& ev) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(ev);
  }
  cv_.notify_one();
}

void TypeMuxSubscription::close() {
  {
    std::lock_guard lock(mu_);
    // A stopped mux lets readers drain what was already delivered.
    closed_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<TypeMuxSubscription> TypeMux::subscribe(std::vector<std::type_index> types) {
  auto sub = std::make_shared<TypeMuxSubscription>();
  sub->mux_ = weak_from_this();
  sub->types_ = types;
  std::lock_guard lock(mu_);
  if (stopped_) {
    sub->close();
    return sub;
  }
  for (const auto& t : types) {
    auto& list = subs_[t];
    // The search keeps a type named twice in one Subscribe call from delivering each event twice.
    if (std::find(list.begin(), list.end(), sub) == list.end()) list.push_back(sub);
  }
  return sub;
}

Status TypeMux::post(std::type_index type, std::any data) {
  TypeMuxEvent ev{std::chrono::system_clock::now(), std::move(data)};
  // Delivery happens under the mux lock so that two posters' events reach every subscriber
  // in the same order.
  std::lock_guard lock(mu_);
  if (stopped_) return Err("event: posted to stopped type mux");
  auto it = subs_.find(type);
  if (it == subs_.end()) return {};
  for (const auto& sub : it->second) sub->deliver(ev);
  return {};
}

void TypeMux::remove(TypeMuxSubscription* sub) {
  std::lock_guard lock(mu_);
  for (const auto& t : sub->types_) {
    auto it = subs_.find(t);
    if (it == subs_.end()) continue;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == sub; }),
               list.end());
    if (list.empty()) subs_.erase(it);
  }
}

void TypeMux::Stop() {
  std::unordered_map<std::type_index, std::vector<std::shared_ptr<TypeMuxSubscription>>> subs;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Swapping the table out lets the subscriptions be closed without the mux lock. One listed
    // under two types is closed twice, which changes nothing.
    subs.swap(subs_);
  }
  for (auto& [type, list] : subs)
    for (auto& sub : list) sub->close();
}

}  // namespace eth
