/*
 * Answers for a single account by handing the work to the KeyStore it came from. The signing
 * methods take the same steps: refuse an account that is not this one, turn the weak pointer into
 * a strong one, then call the store with the wallet's own account_. The strong pointer lives until
 * the call returns, so the store cannot be destroyed halfway through. No key or lock state is kept
 * here.
 */
#include "ethlib/accounts/keystore_wallet.h"

#include "ethlib/accounts/key_store.h"

namespace eth::accounts {

Result<std::string> KeystoreWallet::Status() const {
  auto store = store_.lock();
  if (!store) return Err("key store closed");
  return store->IsUnlocked(account_.address) ? std::string("Unlocked") : std::string("Locked");
}

// An account without a URL matches on address alone; one with a URL must name this very file. Two
// wallets whose files hold the same address therefore both accept the bare address.
bool KeystoreWallet::Contains(const Account& account) const {
  return account.address == account_.address &&
         (account.url.empty() || account.url == account_.url);
}

// A key file holds one key and no seed, so there is nothing to derive from.
KsResult<Account> KeystoreWallet::Derive(const DerivationPath&, bool) {
  return KsErr(KeyStoreErrc::kOther, "not supported");
}

KsResult<Signature> KeystoreWallet::SignHash(const Account& account, const Hash& hash) {
  if (!Contains(account)) return KsErr(KeyStoreErrc::kOther, "unknown account");
  auto store = store_.lock();
  if (!store) return KsErr(KeyStoreErrc::kOther, "key store closed");
  // Passes account_ and not the caller's account, whose URL may be empty. The store thus gets the
  // exact file, even when other files hold the same address.
  return store->SignHash(account_, hash);
}

KsResult<Signature> KeystoreWallet::SignHashWithPassphrase(const Account& account,
                                                           std::string_view passphrase,
                                                           const Hash& hash) {
  if (!Contains(account)) return KsErr(KeyStoreErrc::kOther, "unknown account");
  auto store = store_.lock();
  if (!store) return KsErr(KeyStoreErrc::kOther, "key store closed");
  return store->SignHashWithPassphrase(account_, passphrase, hash);
}

KsResult<Transaction> KeystoreWallet::SignTx(const Account& account, const Transaction& tx,
                                             std::optional<uint256> chainId) {
  if (!Contains(account)) return KsErr(KeyStoreErrc::kOther, "unknown account");
  auto store = store_.lock();
  if (!store) return KsErr(KeyStoreErrc::kOther, "key store closed");
  return store->SignTx(account_, tx, SignerFor(chainId));
}

KsResult<Transaction> KeystoreWallet::SignTxWithPassphrase(const Account& account,
                                                           std::string_view passphrase,
                                                           const Transaction& tx,
                                                           std::optional<uint256> chainId) {
  if (!Contains(account)) return KsErr(KeyStoreErrc::kOther, "unknown account");
  auto store = store_.lock();
  if (!store) return KsErr(KeyStoreErrc::kOther, "key store closed");
  // The passphrase goes straight through to the store; the wallet keeps no copy.
  return store->SignTxWithPassphrase(account_, passphrase, tx, SignerFor(chainId));
}

// The choice depends on whether chainId is present, not on its value: an ID of 0 still takes the
// first branch. Without an ID the signature is not bound to a chain.
Signer SignerFor(const std::optional<uint256>& chainId) {
  // The latest rule signs every envelope type and legacy transactions exactly as EIP-155 does;
  // whether the chain takes a type yet is the pool's decision, not the wallet's.
  return chainId ? Signer::Cancun(*chainId) : Signer::Homestead();
}

}  // namespace eth::accounts
