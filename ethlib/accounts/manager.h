#pragma once
// The account manager: one view over the wallets of every backend (the key store, a hardware
// wallet hub), ordered by URL, and one stream of wallet arrivals and departures for subscribers.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ethlib/accounts/event_queue.h"
#include "ethlib/accounts/kdf.h"
#include "ethlib/accounts/wallet.h"

namespace eth::accounts {

class KeyStore;

inline constexpr const char* kErrUnknownAccount = "unknown account";
inline constexpr const char* kErrUnknownWallet = "unknown wallet";

class Manager {
 public:
  explicit Manager(std::vector<std::shared_ptr<Backend>> backends);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::vector<std::shared_ptr<Backend>>& Backends() const { return backends_; }
  // KeyStore is the first backend of the key-store kind, or null.
  std::shared_ptr<accounts::KeyStore> KeyStore() const;

  // Wallets of all backends, ordered by URL, current as of the call.
  std::vector<std::shared_ptr<Wallet>> Wallets();
  // WalletByURL finds a wallet by its URL text. Errors: "unknown wallet".
  Result<std::shared_ptr<Wallet>> WalletByURL(const std::string& url);
  // Find returns the wallet holding account. Errors: "unknown account".
  KsResult<std::shared_ptr<Wallet>> Find(const Account& account);
  // Accounts lists the addresses of all wallets, in wallet order.
  std::vector<Address> Accounts();

  // Subscribe delivers every later wallet event into queue; a full queue holds back delivery
  // (to all subscribers) until it has room. Unsubscribe closes the queue.
  uint64_t Subscribe(std::shared_ptr<WalletEventQueue> queue);
  void Unsubscribe(uint64_t id);
  // Close stops delivery and closes every subscriber's queue.
  void Close();

 private:
  void onEvent(const WalletEvent& ev);
  void dispatchLoop();

  const std::vector<std::shared_ptr<Backend>> backends_;
  std::vector<uint64_t> backendSubscriptions_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WalletEvent> pending_;
  std::map<uint64_t, std::shared_ptr<WalletEventQueue>> subscribers_;
  uint64_t nextSubscriber_ = 1;
  bool closed_ = false;
  std::thread dispatcher_;
};

// How the node container sets up its account manager.
struct AccountConfig {
  std::filesystem::path keyStoreDir;
  ScryptParams scrypt = kStandardScrypt;
  bool noUSB = false;  // no hardware-wallet hub
};

// NewAccountManager opens the key store (creating its directory) and, unless noUSB, the Ledger
// hub; a hub that cannot start is logged at warn level and left out.
Result<std::shared_ptr<Manager>> NewAccountManager(const AccountConfig& config);

}  // namespace eth::accounts
