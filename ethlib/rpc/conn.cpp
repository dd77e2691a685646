/*
 * Keeps the subscriptions of a connection and the order of their notifications. Conn owns
 * subscriptions by id and each points back weakly, so neither keeps the other alive in a cycle.
 * Results sent before Activate wait in held_, and later ones go straight to Push. Conn releases
 * its own mutex before closing a subscription, so close hooks never run under it.
 */
#include "ethlib/rpc/conn.h"

#include <random>

#include "ethlib/common/hex.h"

namespace eth::rpc {
namespace {
// Notifications a kind may send before the client has its subscription id.
constexpr size_t kMaxHeldNotifications = 10000;
}  // namespace

Conn::~Conn() = default;

bool Conn::AddSubscription(const std::shared_ptr<Subscription>& sub, size_t limit) {
  bool kept = false, full = false;
  {
    std::lock_guard lock(mu_);
    // A closed connection does not count as full: sub gets closed, yet the call returns true.
    full = !closed_ && subs_.size() >= limit;
    if (!closed_ && !full) {
      subs_[sub->ID()] = sub;
      kept = true;
    }
  }
  if (!kept) sub->Close();
  return !full;
}

std::shared_ptr<Subscription> Conn::TakeSubscription(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = subs_.find(id);
  if (it == subs_.end()) return nullptr;
  auto sub = it->second;
  subs_.erase(it);
  return sub;
}

void Conn::CloseSubscriptions() {
  std::map<std::string, std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    subs.swap(subs_);
  }
  for (auto& [id, sub] : subs) sub->Close();
}

Subscription::Subscription(std::string id, std::string ns, std::weak_ptr<Conn> conn)
    : id_(std::move(id)), ns_(std::move(ns)), conn_(std::move(conn)) {}

json Subscription::envelope(const json& result) const {
  return json{{"jsonrpc", "2.0"},
              {"method", ns_ + "_subscription"},
              {"params", {{"subscription", id_}, {"result", result}}}};
}

bool Subscription::Notify(const json& result) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  if (!active_) {
    if (held_.size() >= kMaxHeldNotifications) return false;
    held_.push_back(envelope(result));
    return true;
  }
  auto conn = conn_.lock();
  if (!conn) {
    // Close locks mu_ again, and std::mutex is not recursive.
    lock.unlock();
    Close();
    return false;
  }
  // Sending under the lock keeps notifications of one subscription in order.
  if (!conn->Push(envelope(result))) {
    lock.unlock();
    Close();
    return false;
  }
  return true;
}

bool Subscription::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Subscription::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      on_close_.push_back(std::move(fn));
      return;
    }
  }
  // Already closed, so Close will not run fn later.
  fn();
}

void Subscription::Activate() {
  // The lock is held through the flush, so a concurrent Notify waits and its message follows the
  // held ones.
  std::lock_guard lock(mu_);
  if (closed_ || active_) return;
  active_ = true;
  auto conn = conn_.lock();
  if (!conn) return;
  for (auto& m : held_) conn->Push(std::move(m));
  held_.clear();
}

void Subscription::Close() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    held_.clear();
    // Hooks are swapped out to run once, unlocked, and may call back into this subscription.
    fns.swap(on_close_);
  }
  for (auto& fn : fns) fn();
}

std::string NewSubscriptionID() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint8_t b[16];
  // Two 64-bit draws fill the 16 bytes, low byte first: j = 1 takes v >> 8.
  for (int i = 0; i < 2; ++i) {
    uint64_t v = rng();
    for (int j = 0; j < 8; ++j) b[i * 8 + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return HexPrefixed(BytesView(b, 16));
}

}  // namespace eth::rpc
