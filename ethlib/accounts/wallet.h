#pragma once
// Wallets and the backends that provide them. A key-store wallet holds one key file's account; a
// hardware wallet would hold the accounts derived on its device. Backends announce wallets that
// arrive or depart.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/accounts/account.h"
#include "ethlib/accounts/errors.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth::accounts {

// A hierarchical-deterministic derivation path; hardened components have the top bit set.
using DerivationPath = std::vector<uint32_t>;
inline constexpr uint32_t kHardened = 0x80000000u;
// m/44'/60'/0'/0, the base path of Ethereum accounts under BIP-44.
inline const DerivationPath kDefaultBaseDerivationPath = {kHardened + 44, kHardened + 60,
                                                          kHardened + 0, 0};

// ChainStateReader is what a wallet consults while discovering accounts (whether a derived
// account has ever been used). Values are those of the latest block.
class ChainStateReader {
 public:
  virtual ~ChainStateReader() = default;
  virtual Result<uint256> BalanceAt(const Address& account) = 0;
  virtual Result<uint64_t> NonceAt(const Address& account) = 0;
};

class Wallet {
 public:
  virtual ~Wallet() = default;
  virtual URL Url() const = 0;
  // Status is a short text for users ("Locked", "Unlocked", a device state).
  virtual Result<std::string> Status() const = 0;
  // Open starts using the wallet; a passphrase is only meaningful to wallets that need one.
  virtual eth::Status Open(std::string_view passphrase) = 0;
  virtual eth::Status Close() = 0;
  virtual std::vector<Account> Accounts() const = 0;
  virtual bool Contains(const Account& account) const = 0;
  virtual KsResult<Account> Derive(const DerivationPath& path, bool pin) = 0;
  // SelfDerive asks the wallet to discover used accounts from base on; reader may be null.
  virtual void SelfDerive(const DerivationPath& base, std::shared_ptr<ChainStateReader> reader) = 0;
  virtual KsResult<Signature> SignHash(const Account& account, const Hash& hash) = 0;
  virtual KsResult<Signature> SignHashWithPassphrase(const Account& account,
                                                     std::string_view passphrase,
                                                     const Hash& hash) = 0;
  // SignTx signs under SignerFor(chainId).
  virtual KsResult<Transaction> SignTx(const Account& account, const Transaction& tx,
                                       std::optional<uint256> chainId) = 0;
  virtual KsResult<Transaction> SignTxWithPassphrase(const Account& account,
                                                     std::string_view passphrase,
                                                     const Transaction& tx,
                                                     std::optional<uint256> chainId) = 0;
};

// SignerFor is the signing rule wallets use for a chain id: one that signs every transaction
// type (EIP-155 for legacy ones), Homestead without a chain id.
Signer SignerFor(const std::optional<uint256>& chainId);

enum class WalletEventKind { kArrived, kOpened, kDropped };

struct WalletEvent {
  std::shared_ptr<Wallet> wallet;
  WalletEventKind kind = WalletEventKind::kArrived;
};

using WalletEventSink = std::function<void(const WalletEvent&)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // Wallets lists the backend's wallets ordered by URL, current as of the call.
  virtual std::vector<std::shared_ptr<Wallet>> Wallets() = 0;
  // Subscribe registers sink for wallet events. The sink runs on a backend thread or on the thread
  // of the call that noticed the change; it must not block and must not call into the backend.
  virtual uint64_t Subscribe(WalletEventSink sink) = 0;
  virtual void Unsubscribe(uint64_t id) = 0;
};

}  // namespace eth::accounts
