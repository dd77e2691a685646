/*
 * Declares a thin wallet that pairs an account with a weak link to its store. What the account
 * alone can answer is inline; status and signing need the store and fail once it is gone.
 */
#pragma once
// KeystoreWallet is the wallet of one key file: its URL is the file's, it is always open, and its
// status says whether the key is unlocked.

#include <memory>

#include "ethlib/accounts/wallet.h"

namespace eth::accounts {

class KeyStore;

class KeystoreWallet : public Wallet {
 public:
  KeystoreWallet(std::weak_ptr<KeyStore> store, Account account)
      : store_(std::move(store)), account_(std::move(account)) {}

  URL Url() const override { return account_.url; }
  Result<std::string> Status() const override;
  // There is no device or session behind a key file, so opening and closing succeed without
  // effect. The passphrase argument is ignored: Open does not unlock the key.
  eth::Status Open(std::string_view) override { return {}; }
  eth::Status Close() override { return {}; }
  std::vector<Account> Accounts() const override { return {account_}; }
  bool Contains(const Account& account) const override;
  KsResult<Account> Derive(const DerivationPath& path, bool pin) override;
  void SelfDerive(const DerivationPath&, std::shared_ptr<ChainStateReader>) override {}
  KsResult<Signature> SignHash(const Account& account, const Hash& hash) override;
  KsResult<Signature> SignHashWithPassphrase(const Account& account, std::string_view passphrase,
                                             const Hash& hash) override;
  KsResult<Transaction> SignTx(const Account& account, const Transaction& tx,
                               std::optional<uint256> chainId) override;
  KsResult<Transaction> SignTxWithPassphrase(const Account& account, std::string_view passphrase,
                                             const Transaction& tx,
                                             std::optional<uint256> chainId) override;

  const Account& account() const { return account_; }

 private:
  // Weak, so that a wallet still held by a client does not keep the store alive. It has to be
  // locked, and checked for null, on each use.
  std::weak_ptr<KeyStore> store_;
  Account account_;
};

}  // namespace eth::accounts
