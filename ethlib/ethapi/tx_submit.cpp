/*
 * Carries a transaction from a caller's partial arguments to the pool: SetDefaults completes the
 * arguments in place, ToTransaction turns them into an unsigned transaction, SignWithAccount has a
 * wallet sign it and SubmitTransaction hands it over. The steps share only the values passed
 * along, so keeping the order is up to the caller: ToTransaction writes zeros for missing fields
 * instead of refusing them. SignMessage is a separate path that signs a hash of arbitrary bytes.
 */
#include "ethlib/ethapi/tx_submit.h"

#include "ethlib/core/types/fee_market.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/chain_access.h"

namespace eth::ethapi {

namespace {

// setFees fills the price: under London the fee caps (tip from the oracle, fee cap twice the
// base fee plus the tip) unless the caller chose a legacy gas price; before it the gas price.
RpcResult<void> setFees(Backend& b, TransactionArgs& args) {
  const Block head = b.CurrentBlock();
  // The rules of the next block count, as that is the earliest one that can include the
  // transaction: with London at 100, a head of 99 already takes the fee caps.
  const bool london = b.ChainConfig().IsLondon(head.Number() + 1);
  if (!london) {
    if (args.HasFeeCaps()) return rpc::RpcErr("maxFeePerGas or maxPriorityFeePerGas specified but london is not active yet");
    if (!args.gasPrice) args.gasPrice = b.SuggestPrice();
    return {};
  }
  if (args.gasPrice) return {};
  if (!args.maxPriorityFeePerGas) args.maxPriorityFeePerGas = b.SuggestGasTipCap();
  if (!args.maxFeePerGas) {
    // A head without a base fee, such as the last block before London, has one computed from its
    // header.
    uint256 baseFee = head.BaseFee() ? *head.BaseFee() : CalcBaseFee(head.Header());
    // With a base fee of 10 and a tip of 2 the cap becomes 22.
    args.maxFeePerGas = baseFee * uint256(2) + *args.maxPriorityFeePerGas;
  }
  if (*args.maxFeePerGas < *args.maxPriorityFeePerGas) {
    return rpc::RpcErr("maxFeePerGas (" + args.maxFeePerGas->ToDecimal() + ") < maxPriorityFeePerGas (" +
                       args.maxPriorityFeePerGas->ToDecimal() + ")");
  }
  return {};
}

}  // namespace

RpcResult<void> SetDefaults(Backend& b, TransactionArgs& args) {
  if (!args.from) return rpc::RpcErr("missing from address");
  if (auto st = setFees(b, args); !st) return st;
  if (!args.value) args.value = uint256();
  if (!args.nonce) args.nonce = b.GetPoolNonce(*args.from);
  if (!args.to && (!args.data || args.data->empty())) {
    return rpc::RpcErr("contract creation without any data provided");
  }
  const auto& chainId = b.ChainConfig().chainId;
  // The ids are compared only when both exist; if the node's configuration has none, the caller's
  // id stays as given.
  if (args.chainId && chainId && *args.chainId != *chainId) {
    return rpc::RpcErr("chainId does not match node's (have=" + args.chainId->ToDecimal() + ", want=" + chainId->ToDecimal() + ")");
  }
  if (chainId) args.chainId = *chainId;
  // The estimate comes last because it is handed the arguments with fees, value, nonce and chain
  // id already filled in.
  if (!args.gas) {
    auto gas = DoEstimateGas(b, args, BlockNumberOrHash{kPendingBlockNumber, std::nullopt, false});
    if (!gas) return std::unexpected(gas.error());
    args.gas = *gas;
  }
  return {};
}

Transaction ToTransaction(const TransactionArgs& args) {
  TxData d;
  d.nonce = args.nonce.value_or(0);
  d.gas = args.gas.value_or(0);
  d.to = args.to;
  d.value = args.value.value_or(uint256());
  d.data = args.data.value_or(Bytes());
  d.accessList = args.accessList.value_or(AccessList());
  d.chainId = args.chainId.value_or(uint256());
  // Fee caps win over an access list, which the fee-market transaction carries as well.
  if (args.HasFeeCaps()) {
    d.type = kDynamicFeeTxType;
    // For this type the gasPrice field holds the fee cap.
    d.gasPrice = args.maxFeePerGas.value_or(uint256());
    d.gasTipCap = args.maxPriorityFeePerGas.value_or(uint256());
  } else {
    // An access list (or an explicit type 1) asks for its envelope; else legacy.
    d.type = args.accessList || args.type == kAccessListTxType ? kAccessListTxType : kLegacyTxType;
    d.gasPrice = args.gasPrice.value_or(uint256());
  }
  return Transaction(std::move(d));
}

RpcResult<Transaction> SignWithAccount(Backend& b, const Address& from, const Transaction& tx,
                                       const std::optional<std::string>& passphrase) {
  accounts::Account acct{from, {}};
  auto wallet = b.AccountManager()->Find(acct);
  if (!wallet) return rpc::RpcErr(wallet.error().message);
  auto chainId = ChainIdNow(b);
  // The presence of a passphrase, not its content, picks the signing call.
  auto signed_ = passphrase ? (*wallet)->SignTxWithPassphrase(acct, *passphrase, tx, chainId)
                            : (*wallet)->SignTx(acct, tx, chainId);
  if (!signed_) return rpc::RpcErr(signed_.error().message);
  return std::move(*signed_);
}

RpcResult<json> SubmitTransaction(Backend& b, const Transaction& tx) {
  if (auto st = b.SendTx(tx); !st) return rpc::RpcErr(st.error().message);
  return json(tx.Hash().HexPrefixed());
}

Hash SignedMessageHash(BytesView data) {
  // The literal is split after \x19 because E is a hex digit and would be read as part of the
  // escape. The length is the byte count in decimal, so "hello" is hashed with a 5 before it.
  std::string prefix = "\x19" "Ethereum Signed Message:\n" + std::to_string(data.size());
  return Keccak256(Concat(AsView(prefix), data));
}

RpcResult<Bytes> SignMessage(Backend& b, const Address& addr, const Bytes& data,
                             const std::optional<std::string>& passphrase) {
  accounts::Account acct{addr, {}};
  auto wallet = b.AccountManager()->Find(acct);
  if (!wallet) return rpc::RpcErr(wallet.error().message);
  Hash h = SignedMessageHash(data);
  auto sig = passphrase ? (*wallet)->SignHashWithPassphrase(acct, *passphrase, h) : (*wallet)->SignHash(acct, h);
  if (!sig) return rpc::RpcErr(sig.error().message);
  Bytes out(sig->data(), sig->data() + 65);
  out[64] += 27;  // the signed-message convention carries v as 27 or 28
  return out;
}

}  // namespace eth::ethapi
