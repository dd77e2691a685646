#include "ethlib/core/types/amount.h"
#include "ethlib/log/logger.h"
#include "app/app.h"

namespace orvane::app {

eth::Result<eth::Transaction> decodeTx(eth::BytesView bytes) {
  eth::BytesView rest;
  return eth::Transaction::DecodeFirst(bytes, &rest);
}

::types::Result OrvaneApplication::CheckTx(eth::BytesView bytes) {
  auto tx = decodeTx(bytes);
  eth::log::Info("Received CheckTx", "tx", tx ? &*tx : nullptr);
  if (!tx) return ::types::ErrEncodingError.AppendLog(tx.error().message);
  return validateTx(*tx);
}

::types::Result OrvaneApplication::validateTx(const eth::Transaction& tx) const {
  auto state = currentState();
  if (!state) return ::types::ErrInternalError.AppendLog(state.error().message);
  // A protected transaction is checked under its own chain identifier, any other under the
  // Frontier rule.
  auto from = eth::SignerForTransaction(tx).Sender(tx);
  if (!from) return ::types::ErrBaseInvalidSignature.AppendLog("invalid sender");
  auto& st = **state;
  if (!st.Exist(*from)) return ::types::ErrBaseUnknownAddress.AppendLog("invalid sender");
  const uint64_t nonce = st.GetNonce(*from);
  if (nonce > tx.Nonce())
    return ::types::ErrBadNonce.AppendLog("Got: " + std::to_string(tx.Nonce()) +
                                          ", Current: " + std::to_string(nonce));
  if (eth::uint256(backend->GasLimit()) < tx.Gas())
    return ::types::ErrInternalError.AppendLog("gas limit reached");
  const eth::uint256 balance = st.GetBalance(*from);
  const eth::uint512 cost = tx.Cost();
  if (eth::ToUint512(balance) < cost)
    return ::types::ErrInsufficientFunds.AppendLog("Current balance: " + balance.ToDecimal() +
                                                   ", tx cost: " + cost.str());
  auto intrinsic = eth::IntrinsicGas(tx.Data(), tx.IsContractCreation(), true);
  if (!intrinsic) return ::types::ErrBaseInsufficientFees.SetLog(intrinsic.error().message);
  if (tx.Gas() < eth::uint256(*intrinsic))
    return ::types::ErrBaseInsufficientFees.SetLog("intrinsic gas too low");
  return ::types::ResultOK;
}

}  // namespace orvane::app
