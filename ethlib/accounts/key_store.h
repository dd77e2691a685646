#pragma once
// KeyStore keeps encrypted key files in one directory and holds the keys that have been unlocked.
// Its account list is ordered by key file path and follows the directory as files appear and
// disappear: while anyone is subscribed a watcher thread announces changes and a listing rescans
// only when the watcher has seen (or the kernel has queued) a change since the last scan; without
// a watch every listing rescans.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ethlib/accounts/account_cache.h"
#include "ethlib/accounts/dir_watcher.h"
#include "ethlib/accounts/key_file.h"
#include "ethlib/accounts/wallet.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"

namespace eth::accounts {

class KeyStore : public Backend, public std::enable_shared_from_this<KeyStore> {
 public:
  // Open makes the directory (mode 0700) when it is missing and reads the key files in it.
  static Result<std::shared_ptr<KeyStore>> Open(const std::filesystem::path& dir,
                                                ScryptParams params);
  ~KeyStore() override;

  const std::filesystem::path& Dir() const { return dir_; }
  std::vector<Account> Accounts();
  bool HasAddress(const Address& address);
  // Find resolves an account to exactly one key file: by URL when the account carries one, else
  // by address (kNoMatch when no file holds it, kAmbiguous when several do).
  KsResult<Account> Find(const Account& account);

  // Unlock decrypts the account's key and keeps it until Lock or the end of the process.
  KsStatus Unlock(const Account& account, std::string_view passphrase);
  // TimedUnlock keeps the key for timeout (zero: no time limit). An account already unlocked
  // without a time limit stays so.
  KsStatus TimedUnlock(const Account& account, std::string_view passphrase,
                       std::chrono::nanoseconds timeout);
  // Lock drops (and wipes) the unlocked key of address, if any.
  KsStatus Lock(const Address& address);
  bool IsUnlocked(const Address& address);

  // SignHash signs with an unlocked key (kLocked otherwise).
  KsResult<Signature> SignHash(const Account& account, const Hash& hash);
  // SignHashWithPassphrase decrypts the key for this one signature.
  KsResult<Signature> SignHashWithPassphrase(const Account& account, std::string_view passphrase,
                                             const Hash& hash);

  // SignTx signs a transaction with an unlocked key under signer (kLocked otherwise).
  KsResult<Transaction> SignTx(const Account& account, const Transaction& tx, const Signer& signer);
  KsResult<Transaction> SignTxWithPassphrase(const Account& account, std::string_view passphrase,
                                             const Transaction& tx, const Signer& signer);

  // NewAccount generates a key and stores it encrypted with passphrase.
  KsResult<Account> NewAccount(std::string_view passphrase);
  // ImportECDSA stores a given private key; kAlreadyExists when a key file holds its address.
  KsResult<Account> ImportECDSA(const PrivateKey& key, std::string_view passphrase);

  // Backend
  std::vector<std::shared_ptr<Wallet>> Wallets() override;
  uint64_t Subscribe(WalletEventSink sink) override;
  void Unsubscribe(uint64_t id) override;

 private:
  KeyStore(std::filesystem::path dir, ScryptParams params);

  struct Unlocked {
    std::unique_ptr<Key> key;
    std::optional<std::chrono::steady_clock::time_point> expiry;  // nullopt: no time limit
  };

  void refresh();  // rereads the directory and announces changes
  // With cacheMu_ held: reloadLocked rereads; currentLocked rereads unless the watcher vouches
  // that nothing changed since.
  void reloadLocked();
  void currentLocked();
  void announce(const AccountCache::Changes& changes);
  KsResult<Key> getDecryptedKey(const Account& account, std::string_view passphrase);
  KsResult<Account> storeNewKey(const Key& key, std::string_view passphrase);
  void expiryLoop();
  void dropExpiredLocked(std::chrono::steady_clock::time_point now);

  const std::filesystem::path dir_;
  const ScryptParams params_;

  std::mutex
      cacheMu_;  // guards cache_ and subscribers_; held while announcing so events keep their order
  AccountCache cache_;
  std::map<uint64_t, WalletEventSink> subscribers_;
  uint64_t nextSubscriber_ = 1;
  std::unique_ptr<DirWatcher> watcher_;
  std::optional<uint64_t> reloadedAt_;  // the watcher's change count at the last scan

  std::mutex unlockMu_;  // guards unlocked_ and the expiry thread
  std::condition_variable unlockCv_;
  std::map<Address, Unlocked> unlocked_;
  std::thread expiryThread_;
  bool stopping_ = false;
};

}  // namespace eth::accounts
