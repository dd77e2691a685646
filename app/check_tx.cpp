#include "ethlib/core/state_transition.h"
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
  // The rules of the block after the head: its time is not known yet, but is later than the
  // head's.
  const eth::BlockChain& chain = backend->Ethereum().BlockChain();
  const eth::Block head = chain.CurrentBlock();
  eth::TxRules rules = eth::TxRulesAt(chain.Config(), head.Number() + 1, head.Time() + 1);
  if (tx.Type() == eth::kBlobTxType)
    return ::types::ErrBaseInvalidInput.AppendLog("blob transactions are not accepted: this chain carries no blobs");
  if (!rules.MakeSigner().Accepts(tx.Type()))
    return ::types::ErrBaseInvalidInput.AppendLog(eth::kErrTxTypeNotSupported);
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
  if (chain.Config().IsLondon(head.Number() + 1)) {
    if (tx.GasTipCap() > tx.GasFeeCap())
      return ::types::ErrBaseInvalidInput.AppendLog(eth::kErrTipAboveFeeCap);
    if (tx.GasFeeCap() < eth::CalcBaseFee(head.Header()))
      return ::types::ErrBaseInsufficientGasPrice.AppendLog(eth::kErrFeeCapTooLow);
  }
  // Contract creations pay the Homestead price whatever the chain's rules; data, access list
  // and init code follow the rules in force.
  rules.homestead = true;
  auto intrinsic = eth::IntrinsicGas(tx, rules);
  if (!intrinsic) return ::types::ErrBaseInsufficientFees.SetLog(intrinsic.error().message);
  if (tx.Gas() < eth::uint256(*intrinsic))
    return ::types::ErrBaseInsufficientFees.SetLog("intrinsic gas too low");
  return ::types::ResultOK;
}

}  // namespace orvane::app
