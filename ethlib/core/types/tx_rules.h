#pragma once
// The checks a transaction must pass on its own, before any account is read, under the rule sets
// in force where it is to be included: its type is signed by those rules, it pays its
// intrinsic gas within a 64-bit gas limit, its fee caps are consistent, its init code fits
// (Shanghai), its nonce can still be incremented (EIP-2681). The pool, the state transition and the conformance runner
// all ask these same questions.

#include <cstdint>

#include "ethlib/common/error.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/transaction.h"

namespace eth {

struct TxRules {
  uint256 chainId;
  bool homestead = false;
  bool eip155 = false;
  bool istanbul = false;  // EIP-2028 calldata price
  bool berlin = false;    // type 1, access list gas
  bool london = false;    // type 2
  bool shanghai = false;  // EIP-3860 init code limit and cost
  bool cancun = false;    // type 3

  Signer MakeSigner() const;
};

inline constexpr uint64_t kTxDataNonZeroGasEIP2028 = 16;
inline constexpr uint64_t kTxAccessListAddressGas = 2400;
inline constexpr uint64_t kTxAccessListStorageKeyGas = 1900;
inline constexpr uint64_t kInitCodeWordGas = 2;
inline constexpr uint64_t kMaxCodeSize = 24576;
inline constexpr uint64_t kMaxInitCodeSize = 2 * kMaxCodeSize;

inline constexpr const char* kErrTxIntrinsicGas = "intrinsic gas too low";
inline constexpr const char* kErrTipAboveFeeCap = "max priority fee per gas higher than max fee per gas";
inline constexpr const char* kErrFeeCapOverflow = "gas limit × max fee per gas overflows 256 bits";
inline constexpr const char* kErrMaxInitCodeSize = "max initcode size exceeded";
inline constexpr const char* kErrNonceMax = "nonce has max value";
inline constexpr const char* kErrGasLimitTooHigh = "gas limit above 2^64 - 1";
inline constexpr const char* kErrNoBlobs = "blob transaction without blobs";
inline constexpr const char* kErrBlobHashVersion = "blob versioned hash has an unknown version";

// The version byte of a KZG commitment's versioned hash (EIP-4844).
inline constexpr uint8_t kBlobCommitmentVersionKZG = 0x01;

// IntrinsicGas of a transaction of any type under rules: the base cost (53000 for a creation
// from Homestead on), data at 4 per zero byte and 68 (16 from Istanbul) per other byte, 2 per
// 32-byte word of init code from Shanghai on, 2400 per access-list address and 1900 per storage
// key. Error "intrinsic gas overflow" past 2^64 − 1.
Result<uint64_t> IntrinsicGas(BytesView data, const AccessList& accessList, bool contractCreation,
                              const TxRules& rules);
Result<uint64_t> IntrinsicGas(const Transaction& tx, const TxRules& rules);

// CheckTransaction runs every check above (not the signature: see Signer::Sender); it returns
// kErrTxTypeNotSupported, kErrNonceMax, kErrFeeCapOverflow, kErrTipAboveFeeCap,
// kErrGasLimitTooHigh, kErrMaxInitCodeSize, kErrNoBlobs, kErrBlobHashVersion or
// kErrTxIntrinsicGas.
Status CheckTransaction(const Transaction& tx, const TxRules& rules);

}  // namespace eth
