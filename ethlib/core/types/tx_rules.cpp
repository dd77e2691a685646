/*
 * Prices a transaction's fixed gas and checks what can be judged without reading any account.
 * CheckTransaction returns at the first failure, so the order of its tests decides which error a
 * transaction with several faults gets. Its last step compares the gas limit with IntrinsicGas,
 * which sums 64-bit products through addProduct and turns an overflow into an error.
 */
#include "ethlib/core/types/tx_rules.h"

namespace eth {
namespace {

constexpr const char* kErrIntrinsicOverflow = "intrinsic gas overflow";

// addProduct adds n × price to gas, reporting overflow past 2^64 − 1.
bool addProduct(uint64_t& gas, uint64_t n, uint64_t price) {
  // If the addition overflows, gas is left holding the wrapped sum, so a caller must discard it
  // once this returns false.
  uint64_t product;
  return !__builtin_mul_overflow(n, price, &product) && !__builtin_add_overflow(gas, product, &gas);
}

}  // namespace

Signer TxRules::MakeSigner() const {
  return Signer::ForRules({homestead, eip155, berlin, london, cancun}, chainId);
}

Result<uint64_t> IntrinsicGas(BytesView data, const AccessList& accessList, bool contractCreation,
                              const TxRules& rules) {
  uint64_t gas = contractCreation && rules.homestead ? kTxGasContractCreation : kTxGas;
  uint64_t zeros = 0;
  for (uint8_t b : data) zeros += (b == 0);
  const uint64_t nonZeroPrice = rules.istanbul ? kTxDataNonZeroGasEIP2028 : kTxDataNonZeroGas;
  bool ok = addProduct(gas, data.size() - zeros, nonZeroPrice) && addProduct(gas, zeros, kTxDataZeroGas);
  // Rounds up to whole words: 33 bytes of init code count as (33 + 31) / 32 = 2 words and cost 4
  // gas.
  if (contractCreation && rules.shanghai) ok = ok && addProduct(gas, (data.size() + 31) / 32, kInitCodeWordGas);
  ok = ok && addProduct(gas, accessList.size(), kTxAccessListAddressGas) &&
       addProduct(gas, StorageKeyCount(accessList), kTxAccessListStorageKeyGas);
  if (!ok) return Err(kErrIntrinsicOverflow);
  return gas;
}

Result<uint64_t> IntrinsicGas(const Transaction& tx, const TxRules& rules) {
  return IntrinsicGas(tx.Data(), tx.AccessList(), tx.IsContractCreation(), rules);
}

Status CheckTransaction(const Transaction& tx, const TxRules& rules) {
  if (!rules.MakeSigner().Accepts(tx.Type())) return Err(kErrTxTypeNotSupported);
  if (tx.Nonce() == ~uint64_t(0)) return Err(kErrNonceMax);
  if (tx.Gas() > uint256(~uint64_t(0))) return Err(kErrGasLimitTooHigh);
  uint256 product;
  // Only the overflow flag matters; the product itself is not used.
  if (MulOverflow(tx.Gas(), tx.GasFeeCap(), product)) return Err(kErrFeeCapOverflow);
  if (tx.GasTipCap() > tx.GasFeeCap()) return Err(kErrTipAboveFeeCap);
  // The limit is 2 × 24576 = 49152 bytes, and init code of exactly that size passes.
  if (rules.shanghai && tx.IsContractCreation() && tx.Data().size() > kMaxInitCodeSize)
    return Err(kErrMaxInitCodeSize);
  if (tx.Type() == kBlobTxType) {
    if (tx.BlobHashes().empty()) return Err(kErrNoBlobs);
    for (const auto& h : tx.BlobHashes())
      if (h[0] != kBlobCommitmentVersionKZG) return Err(kErrBlobHashVersion);
  }
  auto gas = IntrinsicGas(tx, rules);
  if (!gas) return std::unexpected(gas.error());
  // A gas limit equal to the intrinsic gas is enough.
  if (tx.Gas() < uint256(*gas)) return Err(kErrTxIntrinsicGas);
  return {};
}

}  // namespace eth
