#pragma once
// Signing rules:
//   Frontier   signing hash over the six unsigned fields; v is 27 or 28; any s in [1, n-1].
//   Homestead  as Frontier, but s must lie in the lower half of the curve order (EIP-2).
//   EIP155     protected transactions sign [six fields, chainId, 0, 0] and carry
//              v = chainId * 2 + 35 + recovery id; unprotected ones follow the Homestead rule.
//   Berlin     EIP155 for legacy transactions, and type 1 (EIP-2930);
//   London     also type 2 (EIP-1559);
//   Cancun     also type 3 (EIP-4844).
// A typed transaction signs keccak(type || RLP [its fields without yParity, r, s]), carries
// the y parity as v, must name the signer's chain and follows the Homestead rule for s.
// The first three rules accept legacy transactions only.

#include <cstdint>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {

class Transaction;

// Error texts shared by the signing rules.
inline constexpr const char* kErrInvalidSig = "invalid transaction v, r, s values";
inline constexpr const char* kErrInvalidChainId = "invalid chain id for signer";

// The rule sets that decide how transactions are signed at some block.
struct SignerRules {
  bool homestead = false;
  bool eip155 = false;
  bool berlin = false;
  bool london = false;
  bool cancun = false;
};

class Signer {
 public:
  enum class Kind : uint8_t { kFrontier, kHomestead, kEIP155, kBerlin, kLondon, kCancun };

  static Signer Frontier() { return Signer(Kind::kFrontier, 0); }
  static Signer Homestead() { return Signer(Kind::kHomestead, 0); }
  static Signer EIP155(const uint256& chainId) { return Signer(Kind::kEIP155, chainId); }
  static Signer Berlin(const uint256& chainId) { return Signer(Kind::kBerlin, chainId); }
  static Signer London(const uint256& chainId) { return Signer(Kind::kLondon, chainId); }
  static Signer Cancun(const uint256& chainId) { return Signer(Kind::kCancun, chainId); }
  // ForRules is the rule in force under the given rule sets (the latest one active).
  static Signer ForRules(const SignerRules& rules, const uint256& chainId);

  Kind GetKind() const { return kind_; }
  // Accepts reports whether this rule signs transactions of the given envelope type.
  bool Accepts(uint8_t txType) const;
  // ChainId is 0 for the Frontier and Homestead rules.
  const uint256& ChainId() const { return chainId_; }

  // SigningHash is the digest the sender signs under this rule. For a typed transaction it
  // commits to the transaction's own chain id (Sender checks it equals the signer's).
  Hash SigningHash(const Transaction& tx) const;
  // Sender recovers the address that signed tx, remembering it in tx for the next call with an
  // equal rule. Errors: kErrTxTypeNotSupported, kErrInvalidSig, kErrInvalidChainId, or the
  // recovery's own error.
  Result<Address> Sender(const Transaction& tx) const;
  // SignatureValues maps a recoverable signature (r || s || recovery id) to a legacy
  // transaction's v, r and s under this rule (a typed transaction's v is the recovery id).
  struct Values {
    uint256 v, r, s;
  };
  Result<Values> SignatureValues(const Signature& sig) const;

  bool operator==(const Signer&) const = default;

 private:
  Signer(Kind k, const uint256& chainId) : kind_(k), chainId_(chainId) {}
  Result<Address> recover(const Transaction& tx) const;

  Kind kind_ = Kind::kFrontier;
  uint256 chainId_;
};

// SignTx returns tx signed with key under signer.
Result<Transaction> SignTx(const Transaction& tx, const Signer& signer, const PrivateKey& key);

// SignerForTransaction is the rule a transaction names itself: for a legacy one EIP-155 with its
// own chain id when it is protected, the Frontier rule otherwise; for a typed one the Cancun rule
// with its own chain id.
Signer SignerForTransaction(const Transaction& tx);

}  // namespace eth
