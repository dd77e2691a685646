#include "ethlib/ethapi/tx_submit.h"

#include "ethlib/crypto/keccak.h"
#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/chain_access.h"

namespace eth::ethapi {

RpcResult<void> SetDefaults(Backend& b, TransactionArgs& args) {
  if (!args.from) return rpc::RpcErr("missing from address");
  if (!args.gasPrice) args.gasPrice = b.SuggestPrice();
  if (!args.value) args.value = uint256();
  if (!args.nonce) args.nonce = b.GetPoolNonce(*args.from);
  if (!args.to && (!args.data || args.data->empty())) {
    return rpc::RpcErr("contract creation without any data provided");
  }
  if (!args.gas) {
    auto gas = DoEstimateGas(b, args, BlockNumberOrHash{kPendingBlockNumber, std::nullopt, false});
    if (!gas) return std::unexpected(gas.error());
    args.gas = *gas;
  }
  return {};
}

Transaction ToTransaction(const TransactionArgs& args) {
  Bytes data = args.data.value_or(Bytes());
  uint64_t nonce = args.nonce.value_or(0);
  uint256 gas = args.gas.value_or(0), price = args.gasPrice.value_or(uint256());
  uint256 value = args.value.value_or(uint256());
  if (!args.to) return NewContractCreation(nonce, value, gas, price, std::move(data));
  return NewTransaction(nonce, *args.to, value, gas, price, std::move(data));
}

RpcResult<Transaction> SignWithAccount(Backend& b, const Address& from, const Transaction& tx,
                                       const std::optional<std::string>& passphrase) {
  accounts::Account acct{from, {}};
  auto wallet = b.AccountManager()->Find(acct);
  if (!wallet) return rpc::RpcErr(wallet.error().message);
  auto chainId = ChainIdNow(b);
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
