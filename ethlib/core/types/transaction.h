#pragma once
// Transaction: an Ethereum transaction of any of the envelope types (EIP-2718).
//   type 0 (legacy)  RLP [nonce, gasPrice, gas, to, value, data, v, r, s]
//   type 1 (EIP-2930) 0x01 || RLP [chainId, nonce, gasPrice, gas, to, value, data, accessList,
//                                  yParity, r, s]
//   type 2 (EIP-1559) 0x02 || RLP [chainId, nonce, maxPriorityFeePerGas, maxFeePerGas, gas, to,
//                                  value, data, accessList, yParity, r, s]
//   type 3 (EIP-4844) 0x03 || RLP [chainId, nonce, maxPriorityFeePerGas, maxFeePerGas, gas, to,
//                                  value, data, accessList, maxFeePerBlobGas,
//                                  blobVersionedHashes, yParity, r, s]
// with `to` empty for a contract creation (never for type 3). Values are immutable once built;
// the hash and the recovered sender are computed on first use and remembered (safe to share
// between threads).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/access_list.h"
#include "ethlib/core/types/amount.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

inline constexpr uint8_t kLegacyTxType = 0;
inline constexpr uint8_t kAccessListTxType = 1;
inline constexpr uint8_t kDynamicFeeTxType = 2;
inline constexpr uint8_t kBlobTxType = 3;

inline constexpr const char* kErrTxTypeNotSupported = "transaction type not supported";

// TxData holds the fields of every type; those a type does not carry stay zero or empty.
// gasPrice is the gas price of types 0 and 1 and the fee cap (maxFeePerGas) of types 2 and 3,
// so that everything reading the price a sender at most pays per gas reads one field.
// For typed transactions v is the y parity (0 or 1).
struct TxData {
  uint64_t nonce = 0;
  uint256 gasPrice;
  uint256 gas;
  std::optional<Address> to;  // absent: contract creation
  uint256 value;
  Bytes data;
  uint256 v, r, s;

  uint8_t type = kLegacyTxType;
  uint256 chainId;               // types 1 to 3
  uint256 gasTipCap;             // maxPriorityFeePerGas, types 2 and 3
  eth::AccessList accessList;    // types 1 to 3
  uint256 blobFeeCap;            // maxFeePerBlobGas, type 3
  std::vector<Hash> blobHashes;  // blobVersionedHashes, type 3

  bool operator==(const TxData&) const = default;
};

// Gas charged per blob (EIP-4844).
inline constexpr uint64_t kBlobGasPerBlob = 1 << 17;

class Transaction {
 public:
  Transaction() = default;
  // The fields a type does not carry are cleared, so that a transaction equals its own decoded
  // encoding.
  explicit Transaction(TxData fields);
  Transaction(const Transaction& o);
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(const Transaction& o);
  Transaction& operator=(Transaction&& o) noexcept;

  // Decode reads a transaction in its binary form (a legacy RLP list, or type byte || RLP) that
  // occupies all of input; DecodeFirst reads one from the front of input and leaves the rest in
  // *rest (never examined). FromItem reads the form a transaction takes inside an RLP list: a
  // legacy list, or a typed transaction's binary form as a byte string. Decoding is strict:
  // the type's field count, minimal integers, a 20-byte or empty recipient (20 bytes for type
  // 3), integers of at most 256 bits (nonce 64), y parity 0 or 1; an unknown type is refused
  // with kErrTxTypeNotSupported.
  static Result<Transaction> Decode(BytesView input);
  static Result<Transaction> DecodeFirst(BytesView input, BytesView* rest);
  static Result<Transaction> FromItem(const rlp::Item& item);

  // Encode is the binary form (raw transaction, trie value, hash preimage); AppendRLP appends
  // the form inside an RLP list (a block body): the list itself for legacy, a byte string
  // holding the binary form for typed transactions.
  Bytes Encode() const;
  void AppendRLP(Bytes& out) const;

  const TxData& Fields() const { return d_; }
  uint8_t Type() const { return d_.type; }
  uint64_t Nonce() const { return d_.nonce; }
  // GasPrice is the gas price, or for types 2 and 3 the fee cap.
  const uint256& GasPrice() const { return d_.gasPrice; }
  // GasTipCap is the most per gas the producer may keep: the gas price for types 0 and 1.
  const uint256& GasTipCap() const { return d_.type >= kDynamicFeeTxType ? d_.gasTipCap : d_.gasPrice; }
  const uint256& GasFeeCap() const { return d_.gasPrice; }
  const eth::AccessList& AccessList() const { return d_.accessList; }
  const std::vector<eth::Hash>& BlobHashes() const { return d_.blobHashes; }
  const uint256& BlobGasFeeCap() const { return d_.blobFeeCap; }
  uint64_t BlobGas() const { return kBlobGasPerBlob * d_.blobHashes.size(); }
  // EffectiveGasTip is what a producer keeps per gas under baseFee: min(tip cap, fee cap −
  // base fee); an error when the fee cap is below the base fee. Without a base fee (before
  // London) it is the tip cap.
  Result<uint256> EffectiveGasTip(const std::optional<uint256>& baseFee) const;
  // EffectiveGasPrice is what the sender pays per gas: base fee + effective tip, capped at
  // the fee cap (the gas price itself for types 0 and 1, and without a base fee).
  uint256 EffectiveGasPrice(const std::optional<uint256>& baseFee) const;
  const uint256& Gas() const { return d_.gas; }
  const std::optional<Address>& To() const { return d_.to; }
  const uint256& Value() const { return d_.value; }
  const Bytes& Data() const { return d_.data; }
  bool IsContractCreation() const { return !d_.to.has_value(); }

  // Cost is gas × gas price (fee cap) + value + blob gas × blob fee cap, exact (it can exceed
  // 256 bits): the most the sender can be charged.
  uint512 Cost() const;
  // Protected: a typed transaction (it always names its chain), or a legacy one whose v is
  // neither 27 nor 28 (EIP-155 replay protection).
  bool Protected() const;
  // ChainId is the chain id field of a typed transaction; for a legacy one (v − 35) / 2 when
  // protected, 0 otherwise (and 0 when v < 35).
  uint256 ChainId() const;

  // Hash is Keccak256 of the binary form.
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
