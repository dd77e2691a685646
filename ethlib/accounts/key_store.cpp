/*
 * Serves a directory of encrypted key files as accounts and signs with their keys. Two separate
 * states are involved: the account cache with its subscribers and watcher under cacheMu_, and the
 * decrypted keys with their expiry thread under unlockMu_. Passphrase operations resolve the
 * account through the cache, read and decrypt its file with neither mutex held, and then either
 * sign at once or, for an unlock, store the key. The plain signing calls look just at the stored
 * keys, so an unlock has to come first.
 */
#include "ethlib/accounts/key_store.h"

#include "ethlib/accounts/file_util.h"
#include "ethlib/accounts/keystore_wallet.h"

namespace eth::accounts {
namespace {

// 1 MiB, the limit handed to ReadSmallFile before any parsing is done.
constexpr size_t kMaxKeyFileSize = 1 << 20;

}  // namespace

Result<std::shared_ptr<KeyStore>> KeyStore::Open(const std::filesystem::path& dir,
                                                 ScryptParams params) {
  std::error_code ec;
  // Made absolute so that dir_ keeps naming the same directory if the process later changes its
  // working directory.
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  if (ec) return Err("keystore directory " + dir.string() + ": " + ec.message());
  if (auto ok = EnsurePrivateDir(abs); !ok) return std::unexpected(ok.error());
  // The constructor is private, which rules out make_shared. A shared_ptr must own the store
  // because announce and Wallets rely on weak_from_this.
  std::shared_ptr<KeyStore> ks(new KeyStore(abs, params));
  ks->refresh();
  return ks;
}

// cache_ is built from the member dir_, as the parameter has been moved from by then; this depends
// on dir_ being declared before cache_.
KeyStore::KeyStore(std::filesystem::path dir, ScryptParams params)
    : dir_(std::move(dir)), params_(params), cache_(dir_) {}

KeyStore::~KeyStore() {
  std::unique_ptr<DirWatcher> watcher;
  {
    std::lock_guard lock(cacheMu_);
    // Moved out under the lock but destroyed after its release: the watcher thread may be waiting
    // for cacheMu_ in refresh(), and joining it with the lock held would hang.
    watcher = std::move(watcher_);
  }
  watcher.reset();  // joins the watcher thread, which may be inside refresh()
  {
    std::lock_guard lock(unlockMu_);
    // Set under unlockMu_ so the change cannot fall between the expiry loop's test of stopping_
    // and its wait, where the wake-up would be lost.
    stopping_ = true;
    unlockCv_.notify_all();
  }
  if (expiryThread_.joinable()) expiryThread_.join();
}

void KeyStore::refresh() {
  std::lock_guard lock(cacheMu_);
  reloadLocked();
}

// Needs cacheMu_. If the count is 7 before the scan and a file arrives during it, the count moves
// to 8 and currentLocked sees the difference. Without a watcher the count is cleared, which makes
// the next listing scan again.
void KeyStore::reloadLocked() {
  // Counted before the scan, so a change during it makes the next listing look again.
  reloadedAt_ = watcher_ ? watcher_->Changes() : std::nullopt;
  announce(cache_.Reload());
}

void KeyStore::currentLocked() {
  // Skipping the scan takes a live watch, a count recorded at the last scan and an equal count
  // now; if one is lacking, the directory is read again.
  if (watcher_ && watcher_->Watching() && reloadedAt_) {
    if (auto now = watcher_->Changes(); now && *now == *reloadedAt_) return;
  }
  reloadLocked();
}

// Sinks run with cacheMu_ held, so a sink must not call back into Accounts, Find or Unsubscribe on
// the same thread: the mutex is not recursive. The wallets in events hold weak references and do
// not keep the store alive.
void KeyStore::announce(const AccountCache::Changes& changes) {
  if (changes.empty() || subscribers_.empty()) return;
  std::weak_ptr<KeyStore> self = weak_from_this();
  auto send = [&](const Account& a, WalletEventKind kind) {
    WalletEvent ev{std::make_shared<KeystoreWallet>(self, a), kind};
    for (auto& [id, sink] : subscribers_) sink(ev);
  };
  // Drops go out before arrivals, so if one address appears in both lists, a subscriber tracking
  // addresses ends with it present.
  for (const auto& a : changes.removed) send(a, WalletEventKind::kDropped);
  for (const auto& a : changes.added) send(a, WalletEventKind::kArrived);
}

std::vector<Account> KeyStore::Accounts() {
  std::lock_guard lock(cacheMu_);
  currentLocked();
  return cache_.Accounts();
}

bool KeyStore::HasAddress(const Address& address) {
  std::lock_guard lock(cacheMu_);
  currentLocked();
  return cache_.HasAddress(address);
}

KsResult<Account> KeyStore::Find(const Account& account) {
  std::lock_guard lock(cacheMu_);
  currentLocked();
  if (!account.url.path.empty()) {
    std::filesystem::path want(account.url.path);
    // A relative path such as "a.json" means dir_/"a.json". The comparison below is on the text of
    // the path, with no normalization.
    if (want.is_relative()) want = dir_ / want;
    for (const auto& a : cache_.Accounts()) {
      // An address given along with the path must agree too; a zero address lets the path decide
      // alone.
      if (a.url.path == want.string() && (account.address.IsZero() || a.address == account.address))
        return a;
    }
    return KsErr(KeyStoreErrc::kNoMatch);
  }
  std::vector<Account> matches = cache_.Matches(account.address);
  if (matches.empty()) return KsErr(KeyStoreErrc::kNoMatch);
  if (matches.size() > 1)
    return std::unexpected(AmbiguousAddrError(account.address, std::move(matches)));
  return matches.front();
}

KsResult<Key> KeyStore::getDecryptedKey(const Account& account, std::string_view passphrase) {
  // Find releases cacheMu_ on return, so the slow key derivation below does not block listings.
  auto found = Find(account);
  if (!found) return std::unexpected(found.error());
  auto text = ReadSmallFile(found->url.path, kMaxKeyFileSize);
  if (!text) return KsErr(text.error());
  auto key = DecryptKey(*text, passphrase);
  if (!key) return key;
  // The cached address dates from the last scan, and the file may have been rewritten since, so
  // the decrypted key is compared with the account that was actually resolved.
  if (key->address != found->address) {
    return KsErr(KeyStoreErrc::kOther, "key content mismatch: have account " + key->address.Hex() +
                                           ", want " + found->address.Hex());
  }
  return key;
}

KsStatus KeyStore::Unlock(const Account& account, std::string_view passphrase) {
  return TimedUnlock(account, passphrase, std::chrono::nanoseconds::zero());
}

KsStatus KeyStore::TimedUnlock(const Account& account, std::string_view passphrase,
                               std::chrono::nanoseconds timeout) {
  // Runs before unlockMu_ is taken, so signing with other keys goes on during the derivation. It
  // also means the passphrase is checked even when the account is already unlocked.
  auto key = getDecryptedKey(account, passphrase);
  if (!key) return std::unexpected(key.error());
  std::lock_guard lock(unlockMu_);
  auto it = unlocked_.find(key->address);
  if (it != unlocked_.end() && !it->second.expiry && timeout > std::chrono::nanoseconds::zero()) {
    // Shortening an unlimited unlock behind the user's back would be more surprising than
    // ignoring the timeout.
    return {};
  }
  Unlocked u;
  u.key = std::make_unique<Key>(std::move(*key));
  if (timeout > std::chrono::nanoseconds::zero()) {
    u.expiry = std::chrono::steady_clock::now() + timeout;
    // Started by the first timed unlock and reused afterwards. Holding unlockMu_ keeps two callers
    // from both starting it.
    if (!expiryThread_.joinable()) expiryThread_ = std::thread([this] { expiryLoop(); });
  }
  // std::move is just a cast here, so u.key is still set when the index reads the address. An
  // earlier timed entry is replaced, and its key wiped.
  unlocked_[u.key->address] = std::move(u);
  // Wakes the expiry loop to recompute its deadline: if it sleeps for another 60 s and this key
  // has 5 s, it would otherwise wake too late.
  unlockCv_.notify_all();
  return {};
}

KsStatus KeyStore::Lock(const Address& address) {
  std::lock_guard lock(unlockMu_);
  unlocked_.erase(address);
  unlockCv_.notify_all();
  return {};
}

bool KeyStore::IsUnlocked(const Address& address) {
  std::lock_guard lock(unlockMu_);
  // Expiry is applied on use as well, so a key past its time is not reported as unlocked while the
  // expiry thread has yet to run.
  dropExpiredLocked(std::chrono::steady_clock::now());
  return unlocked_.contains(address);
}

void KeyStore::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(unlocked_, [&](const auto& entry) {
    // The bound is inclusive, so an entry whose time is exactly now goes; otherwise the expiry
    // loop could wake at that instant and find it still there.
    return entry.second.expiry && *entry.second.expiry <= now;
  });
}

// Holds unlockMu_ except while waiting. Each pass drops what has expired and sleeps until the
// earliest remaining expiry, or until notified if there is none. Early or spurious wake-ups do no
// harm because everything is recomputed.
void KeyStore::expiryLoop() {
  std::unique_lock lock(unlockMu_);
  while (!stopping_) {
    dropExpiredLocked(std::chrono::steady_clock::now());
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [addr, u] : unlocked_) {
      if (u.expiry && (!next || *u.expiry < *next)) next = u.expiry;
    }
    if (next) {
      unlockCv_.wait_until(lock, *next);
    } else {
      unlockCv_.wait(lock);
    }
  }
}

KsResult<Signature> KeyStore::SignHash(const Account& account, const Hash& hash) {
  // Held through the signing, so a concurrent Lock or expiry cannot destroy the key while it is in
  // use. The lookup goes by address alone; the account's URL plays no part.
  std::lock_guard lock(unlockMu_);
  dropExpiredLocked(std::chrono::steady_clock::now());
  auto it = unlocked_.find(account.address);
  if (it == unlocked_.end()) return KsErr(KeyStoreErrc::kLocked);
  auto sig = Sign(hash, it->second.key->privateKey);
  if (!sig) return KsErr(sig.error());
  return *sig;
}

KsResult<Signature> KeyStore::SignHashWithPassphrase(const Account& account,
                                                     std::string_view passphrase,
                                                     const Hash& hash) {
  // The key lives in this local and is wiped on return; unlocked_ is not touched.
  auto key = getDecryptedKey(account, passphrase);
  if (!key) return std::unexpected(key.error());
  auto sig = Sign(hash, key->privateKey);
  if (!sig) return KsErr(sig.error());
  return *sig;
}

KsResult<Transaction> KeyStore::SignTx(const Account& account, const Transaction& tx,
                                       const Signer& signer) {
  std::lock_guard lock(unlockMu_);
  dropExpiredLocked(std::chrono::steady_clock::now());
  auto it = unlocked_.find(account.address);
  if (it == unlocked_.end()) return KsErr(KeyStoreErrc::kLocked);
  // The eth:: qualifier is needed, since a plain SignTx would find the member function.
  auto signed_ = eth::SignTx(tx, signer, it->second.key->privateKey);
  if (!signed_) return KsErr(signed_.error());
  return std::move(*signed_);
}

KsResult<Transaction> KeyStore::SignTxWithPassphrase(const Account& account,
                                                     std::string_view passphrase,
                                                     const Transaction& tx, const Signer& signer) {
  auto key = getDecryptedKey(account, passphrase);
  if (!key) return std::unexpected(key.error());
  auto signed_ = eth::SignTx(tx, signer, key->privateKey);
  if (!signed_) return KsErr(signed_.error());
  return std::move(*signed_);
}

KsResult<Account> KeyStore::storeNewKey(const Key& key, std::string_view passphrase) {
  auto text = EncryptKey(key, passphrase, params_);
  if (!text) return KsErr(text.error());
  std::filesystem::path path = dir_ / KeyFileName(key.address, std::chrono::system_clock::now());
  if (auto ok = WriteFileAtomic(path, *text); !ok) return KsErr(ok.error());
  // Rescans before returning, so the new account can be found at once and subscribers hear of it
  // without waiting for the watcher.
  refresh();
  return Account{key.address, URL{kKeyStoreScheme, path.string()}};
}

KsResult<Account> KeyStore::NewAccount(std::string_view passphrase) {
  auto key = NewRandomKey();
  if (!key) return KsErr(key.error());
  return storeNewKey(*key, passphrase);
}

KsResult<Account> KeyStore::ImportECDSA(const PrivateKey& privateKey, std::string_view passphrase) {
  auto key = NewKey(privateKey);
  if (!key) return KsErr(key.error());
  if (HasAddress(key->address)) return KsErr(KeyStoreErrc::kAlreadyExists);
  return storeNewKey(*key, passphrase);
}

std::vector<std::shared_ptr<Wallet>> KeyStore::Wallets() {
  std::vector<std::shared_ptr<Wallet>> out;
  std::weak_ptr<KeyStore> self = weak_from_this();
  for (const auto& a : Accounts()) out.push_back(std::make_shared<KeystoreWallet>(self, a));
  return out;
}

uint64_t KeyStore::Subscribe(WalletEventSink sink) {
  std::lock_guard lock(cacheMu_);
  uint64_t id = nextSubscriber_++;
  subscribers_.emplace(id, std::move(sink));
  // The first subscriber starts the watch. The callback captures a raw this, which is why the
  // destructor joins the watcher before any member goes away.
  if (!watcher_) {
    watcher_ = std::make_unique<DirWatcher>(dir_, [this] { refresh(); });
  }
  return id;
}

void KeyStore::Unsubscribe(uint64_t id) {
  std::unique_ptr<DirWatcher> stale;
  {
    std::lock_guard lock(cacheMu_);
    subscribers_.erase(id);
    // Leaves watcher_ null, so later listings scan each time and the next Subscribe starts a new
    // watch.
    if (subscribers_.empty()) stale = std::move(watcher_);
  }
  // Destroyed outside the lock: its thread may be waiting for the lock inside refresh().
}

}  // namespace eth::accounts
