#pragma once
// Transaction: a legacy (pre-typed) Ethereum transaction, RLP
//   [nonce, gasPrice, gas, to, value, data, v, r, s]
// with `to` empty for a contract creation. Values are immutable once built; the hash and the
// recovered sender are computed on first use and remembered (safe to share between threads).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/amount.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

struct TxData {
  uint64_t nonce = 0;
  uint256 gasPrice;
  uint256 gas;
  std::optional<Address> to;  // absent: contract creation
  uint256 value;
  Bytes data;
  uint256 v, r, s;

  bool operator==(const TxData&) const = default;
};

class Transaction {
 public:
  Transaction() = default;
  explicit Transaction(TxData fields) : d_(std::move(fields)) {}
  Transaction(const Transaction& o);
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(const Transaction& o);
  Transaction& operator=(Transaction&& o) noexcept;

  // Decode reads a transaction that occupies all of input; DecodeFirst reads one from the front
  // of input and leaves the rest in *rest (never examined). Decoding is strict: nine fields,
  // minimal integers, a 20-byte or empty recipient, integers of at most 256 bits (nonce 64).
  static Result<Transaction> Decode(BytesView input);
  static Result<Transaction> DecodeFirst(BytesView input, BytesView* rest);
  static Result<Transaction> FromItem(const rlp::Item& item);

  Bytes Encode() const;
  void AppendRLP(Bytes& out) const;

  const TxData& Fields() const { return d_; }
  uint64_t Nonce() const { return d_.nonce; }
  const uint256& GasPrice() const { return d_.gasPrice; }
  const uint256& Gas() const { return d_.gas; }
  const std::optional<Address>& To() const { return d_.to; }
  const uint256& Value() const { return d_.value; }
  const Bytes& Data() const { return d_.data; }
  bool IsContractCreation() const { return !d_.to.has_value(); }

  // Cost is gas × gas price + value, exact (it can exceed 256 bits).
  uint512 Cost() const;
  // Protected: v is longer than 8 bits or neither 27 nor 28 (EIP-155 replay protection).
  bool Protected() const;
  // ChainId is (v − 35) / 2 for a protected transaction, 0 otherwise (and 0 when v < 35).
  uint256 ChainId() const;

  // Hash is Keccak256 of the RLP encoding.
  eth::Hash Hash() const;
  size_t Size() const { return Encode().size(); }

  // String is a one-line description for log lines: hash, recipient, nonce, amounts, data.
  std::string String() const;

  // WithSignature returns a copy carrying sig's values under signer.
  Result<Transaction> WithSignature(const Signer& signer, const Signature& sig) const;

  bool operator==(const Transaction& o) const { return d_ == o.d_; }

 private:
  friend class Signer;
  struct SenderCache {
    Signer signer;
    Address from;
  };
  std::optional<Address> cachedSender(const Signer& s) const;
  void cacheSender(const Signer& s, const Address& from) const;

  TxData d_;
  mutable std::mutex mu_;
  mutable std::optional<eth::Hash> hash_;
  mutable std::optional<SenderCache> sender_;
};

using TransactionPtr = std::shared_ptr<const Transaction>;
using Transactions = std::vector<TransactionPtr>;

// NewTransaction builds an unsigned call or transfer; NewContractCreation an unsigned creation.
Transaction NewTransaction(uint64_t nonce, const Address& to, const uint256& value,
                           const uint256& gas, const uint256& gasPrice, Bytes data);
Transaction NewContractCreation(uint64_t nonce, const uint256& value, const uint256& gas,
                                const uint256& gasPrice, Bytes data);

// Intrinsic gas (Yellow Paper, g0): 21000, or 53000 for a creation under Homestead; plus 4 per
// zero byte and 68 per non-zero byte of data. Error "intrinsic gas overflow" past 2^64 − 1.
inline constexpr uint64_t kTxGas = 21000;
inline constexpr uint64_t kTxGasContractCreation = 53000;
inline constexpr uint64_t kTxDataZeroGas = 4;
inline constexpr uint64_t kTxDataNonZeroGas = 68;
Result<uint64_t> IntrinsicGas(BytesView data, bool contractCreation, bool homestead);

}  // namespace eth
