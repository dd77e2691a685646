/*
 * Merges several wallet backends into one sorted view and one event stream. Lookups ask the
 * backends afresh on each call and keep no wallet list. Events take two steps: onEvent puts them
 * into pending_ on the backend's thread, and the dispatcher thread pushes them into the
 * subscribers' queues. Only the dispatcher waits on a full queue, so a slow reader does not block
 * a backend. mu_ guards pending_, subscribers_ and closed_.
 */
#include "ethlib/accounts/manager.h"

#include <algorithm>

#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/usb_hub.h"
#include "ethlib/log/logger.h"

namespace eth::accounts {

Manager::Manager(std::vector<std::shared_ptr<Backend>> backends) : backends_(std::move(backends)) {
  dispatcher_ = std::thread([this] { dispatchLoop(); });
  for (const auto& b : backends_) {
    backendSubscriptions_.push_back(b->Subscribe([this](const WalletEvent& ev) { onEvent(ev); }));
  }
}

Manager::~Manager() {
  // Backends are detached first, by matching index, so no new events come in. Close must then run
  // before the join, because it wakes a dispatcher that is idle or stuck on a full queue.
  for (size_t i = 0; i < backends_.size(); ++i) backends_[i]->Unsubscribe(backendSubscriptions_[i]);
  Close();
  if (dispatcher_.joinable()) dispatcher_.join();
}

std::shared_ptr<KeyStore> Manager::KeyStore() const {
  for (const auto& b : backends_) {
    // The qualified name is needed: inside this class plain KeyStore means the method, not the
    // type.
    if (auto ks = std::dynamic_pointer_cast<accounts::KeyStore>(b)) return ks;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Wallet>> Manager::Wallets() {
  std::vector<std::shared_ptr<Wallet>> all;
  for (const auto& b : backends_) {
    auto ws = b->Wallets();
    all.insert(all.end(), ws.begin(), ws.end());
  }
  // Stable, so wallets with equal URLs keep the order of their backends.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->Url() < b->Url(); });
  return all;
}

Result<std::shared_ptr<Wallet>> Manager::WalletByURL(const std::string& url) {
  auto parsed = ParseURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& w : Wallets()) {
    if (w->Url() == *parsed) return w;
  }
  return Err(kErrUnknownWallet);
}

KsResult<std::shared_ptr<Wallet>> Manager::Find(const Account& account) {
  for (const auto& w : Wallets()) {
    // Several wallets may contain a bare address; the first in URL order wins.
    if (w->Contains(account)) return w;
  }
  return KsErr(KeyStoreErrc::kNoMatch, kErrUnknownAccount);
}

std::vector<Address> Manager::Accounts() {
  std::vector<Address> out;
  for (const auto& w : Wallets()) {
    for (const auto& a : w->Accounts()) out.push_back(a.address);
  }
  return out;
}

uint64_t Manager::Subscribe(std::shared_ptr<WalletEventQueue> queue) {
  std::lock_guard lock(mu_);
  uint64_t id = nextSubscriber_++;
  // After Close nothing more will be delivered, so the queue is closed at once and its reader does
  // not wait forever. The caller still gets an ID, which Unsubscribe ignores.
  if (closed_) {
    queue->Close();
  } else {
    subscribers_.emplace(id, std::move(queue));
  }
  return id;
}

void Manager::Unsubscribe(uint64_t id) {
  std::shared_ptr<WalletEventQueue> q;
  {
    std::lock_guard lock(mu_);
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    q = std::move(it->second);
    subscribers_.erase(it);
  }
  q->Close();  // frees the dispatcher if it is waiting for room in this queue
}

void Manager::Close() {
  std::map<uint64_t, std::shared_ptr<WalletEventQueue>> subs;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // The queues are taken out under the lock and closed after it is released. A second call
    // returns early.
    subs.swap(subscribers_);
    cv_.notify_all();
  }
  for (auto& [id, q] : subs) q->Close();
}

void Manager::onEvent(const WalletEvent& ev) {
  // Called by backends with their own locks held: queue and return at once.
  std::lock_guard lock(mu_);
  if (closed_) return;
  pending_.push_back(ev);
  cv_.notify_all();
}

void Manager::dispatchLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (closed_) return;
    WalletEvent ev = std::move(pending_.front());
    pending_.pop_front();
    std::vector<std::shared_ptr<WalletEventQueue>> targets;
    for (const auto& [id, q] : subscribers_) targets.push_back(q);
    // Push may wait for a reader, and Unsubscribe and Close need mu_ to free it, so the lock must
    // not be held here. The copied pointers keep the queues alive meanwhile.
    lock.unlock();
    for (const auto& q : targets) q->Push(ev);  // waits while q is full, unless it gets closed
    lock.lock();
  }
}

Result<std::shared_ptr<Manager>> NewAccountManager(const AccountConfig& config) {
  auto ks = KeyStore::Open(config.keyStoreDir, config.scrypt);
  if (!ks) return std::unexpected(ks.error());
  std::vector<std::shared_ptr<Backend>> backends{*ks};
  if (!config.noUSB) {
    auto hub = NewLedgerHub();
    if (hub) {
      backends.push_back(*hub);
    } else {
      eth::log::Warn("Failed to start Ledger hub, disabling: " + hub.error().message);
    }
  }
  return std::make_shared<Manager>(std::move(backends));
}

}  // namespace eth::accounts
