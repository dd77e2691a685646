// eth transactions: lookups by block and by hash, counts, receipts, and sending or signing with
// the node's accounts.

#include <algorithm>

#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/chain_access.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/ethapi/tx_submit.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using rpc::EncodeData;
using rpc::EncodeQuantity;

BlockNumberOrHash byNumber(const BlockNumberArg& n) { return {n.number, std::nullopt, false}; }
BlockNumberOrHash byHash(const Hash& h) { return {std::nullopt, h, false}; }

// An unknown block answers null, while a known block without transactions answers a zero count, so
// a client can tell the two apart.
json txCount(const std::optional<Block>& block) {
  if (!block) return nullptr;
  return EncodeQuantity(uint64_t(block->Transactions().size()));
}

// The index counts from zero: in a block of two transactions 0 and 1 are found, and 2 answers
// null, as an unknown block does. For the pending block the position stays empty, so the
// transaction is marshalled as one that is not mined yet.
json txAt(const std::optional<Block>& block, uint64_t index, bool pending) {
  if (!block || index >= block->Transactions().size()) return nullptr;
  std::optional<TxPosition> pos;
  if (!pending) pos = TxPosition{block->Hash(), block->Number(), index, block->BaseFee()};
  return MarshalTransaction(*block->Transactions()[index], pos);
}

// A missing block or index answers "0x" here, not null as in txAt; the raw lookup by hash further
// down does answer null.
json rawTxAt(const std::optional<Block>& block, uint64_t index) {
  if (!block || index >= block->Transactions().size()) return "0x";
  return EncodeData(block->Transactions()[index]->Encode());
}

// The transaction's position leads to its block, and the index in that position picks the receipt
// from the block's list. A failure at any step, including a list too short for the index, answers
// null rather than an error.
RpcResult<json> receipt(Backend& b, const Hash& hash) {
  auto found = FindChainTx(b, hash);
  if (!found) return nullptr;
  auto block = b.BlockByHash(found->pos->blockHash);
  if (!block) return nullptr;
  auto receipts = ReceiptsOf(b, *block);
  if (!receipts || found->pos->index >= receipts->size()) return nullptr;
  return MarshalReceipt(*block, (*receipts)[found->pos->index], found->pos->index, b.ChainConfig());
}

RpcResult<json> transactionCount(Backend& b, const Address& a, const BlockNumberOrHash& w) {
  // The pending count includes the pool's executable transactions of the account.
  if (w.number && *w.number == kPendingBlockNumber) return EncodeQuantity(b.GetPoolNonce(a));
  // Any other block, named by number or by hash, is answered from its state alone, without the
  // pool.
  auto sh = ResolveState(b, w);
  if (!sh) return std::unexpected(sh.error());
  return EncodeQuantity(sh->state->GetNonce(a));
}

// signArgs fills the defaults and signs with the sender's unlocked account.
RpcResult<Transaction> signArgs(Backend& b, TransactionArgs args) {
  // An account the node does not hold is the answer, before any estimate runs for it.
  if (args.from && b.AccountManager()) {
    if (auto w = b.AccountManager()->Find(accounts::Account{*args.from, {}}); !w) {
      return rpc::RpcErr(w.error().message);
    }
  }
  // SetDefaults fills args in place, so it has to run before ToTransaction reads them.
  if (auto st = SetDefaults(b, args); !st) return std::unexpected(st.error());
  return SignWithAccount(b, *args.from, ToTransaction(args), std::nullopt);
}

void registerLookups(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "getBlockTransactionCountByNumber", [b](BlockNumberArg n) -> RpcResult<json> {
    return txCount(BlockAt(*b, byNumber(n)));
  });
  Method(s, "getBlockTransactionCountByHash", [b](Hash h) -> RpcResult<json> { return txCount(BlockAt(*b, byHash(h))); });
  Method(s, "getTransactionByBlockNumberAndIndex", [b](BlockNumberArg n, uint64_t i) -> RpcResult<json> {
    // Only a request for the pending block leaves out the position; a lookup by hash passes false.
    return txAt(BlockAt(*b, byNumber(n)), i, n.number == kPendingBlockNumber);
  });
  Method(s, "getTransactionByBlockHashAndIndex", [b](Hash h, uint64_t i) -> RpcResult<json> {
    return txAt(BlockAt(*b, byHash(h)), i, false);
  });
  Method(s, "getRawTransactionByBlockNumberAndIndex", [b](BlockNumberArg n, uint64_t i) -> RpcResult<json> {
    return rawTxAt(BlockAt(*b, byNumber(n)), i);
  });
  Method(s, "getRawTransactionByBlockHashAndIndex", [b](Hash h, uint64_t i) -> RpcResult<json> {
    return rawTxAt(BlockAt(*b, byHash(h)), i);
  });
  Method(s, "getTransactionCount", [b](Address a, std::optional<BlockNumberOrHash> w) {
    // Without a block argument the count comes from the latest state, so the sender's pool
    // transactions are not in it.
    return transactionCount(*b, a, w.value_or(BlockNumberOrHash{kLatestBlockNumber, std::nullopt, false}));
  });
  Method(s, "getTransactionByHash", [b](Hash h) -> RpcResult<json> {
    auto found = FindTx(*b, h);
    if (!found) return nullptr;
    // FindTx also reaches pool transactions; their position is empty, which leaves the block hash
    // null in the answer.
    return MarshalTransaction(found->tx, found->pos);
  });
  Method(s, "getRawTransactionByHash", [b](Hash h) -> RpcResult<json> {
    auto found = FindTx(*b, h);
    if (!found) return nullptr;
    return EncodeData(found->tx.Encode());
  });
  Method(s, "getTransactionReceipt", [b](Hash h) { return receipt(*b, h); });
}

// Raw transactions arrive signed and are only decoded before they are submitted; sendTransaction
// signs first and then takes the same path. signTransaction stops after signing and leaves the
// pool alone.
void registerSending(rpc::Service& s, const std::shared_ptr<Backend>& b) {
  Method(s, "sendRawTransaction", [b](Bytes raw) -> RpcResult<json> {
    auto tx = Transaction::Decode(raw);
    if (!tx) return rpc::RpcErr(tx.error().message);
    return SubmitTransaction(*b, *tx);
  });
  Method(s, "sendTransaction", [b](TransactionArgs args) -> RpcResult<json> {
    auto tx = signArgs(*b, std::move(args));
    if (!tx) return std::unexpected(tx.error());
    return SubmitTransaction(*b, *tx);
  });
  Method(s, "signTransaction", [b](TransactionArgs args) -> RpcResult<json> {
    // Gas, price and nonce must come from the caller, so none of them is left to the defaults that
    // signArgs fills in.
    if (!args.gas) return rpc::RpcErr("gas not specified");
    // Either gasPrice or both fee caps will do; maxFeePerGas without maxPriorityFeePerGas is
    // refused.
    if (!args.gasPrice && (!args.maxPriorityFeePerGas || !args.maxFeePerGas)) {
      return rpc::RpcErr("missing gasPrice or maxFeePerGas/maxPriorityFeePerGas");
    }
    if (!args.nonce) return rpc::RpcErr("nonce not specified");
    auto tx = signArgs(*b, std::move(args));
    if (!tx) return std::unexpected(tx.error());
    return json{{"raw", EncodeData(tx->Encode())}, {"tx", MarshalTransaction(*tx, std::nullopt)}};
  });
  Method(s, "sign", [b](Address a, Bytes data) -> RpcResult<json> {
    auto sig = SignMessage(*b, a, data, std::nullopt);
    if (!sig) return std::unexpected(sig.error());
    return EncodeData(*sig);
  });
  Method(s, "pendingTransactions", [b]() -> RpcResult<json> {
    // The account list is taken once, before the loop, and each pool transaction is kept only if
    // its sender is in it.
    auto mine = b->AccountManager()->Accounts();
    json out = json::array();
    for (const auto& tx : b->GetPoolTransactions()) {
      if (std::find(mine.begin(), mine.end(), TxSender(tx)) != mine.end()) {
        out.push_back(MarshalTransaction(tx, std::nullopt));
      }
    }
    return out;
  });
  // resend replaces a pool transaction of ours with the same nonce at a new price or limit.
  Method(s, "resend", [b](TransactionArgs args, std::optional<uint256> price, std::optional<uint64_t> limit) -> RpcResult<json> {
    // The nonce goes into the hash that is matched below and names the transaction to replace, so
    // the caller has to give it.
    if (!args.nonce) return rpc::RpcErr("missing transaction nonce in transaction spec");
    if (auto st = SetDefaults(*b, args); !st) return std::unexpected(st.error());
    // This hash is taken before the new price and limit are applied, so it describes the old
    // transaction. The arguments must therefore repeat its fields, old gas and prices included, or
    // nothing matches.
    Hash wanted = ToTransaction(args).Hash();
    for (const auto& tx : b->GetPoolTransactions()) {
      // With the signature cleared, the hash no longer tells who sent the transaction, so the
      // sender is compared separately.
      if (TxSender(tx) != *args.from) continue;
      // The pool's transaction without its signature, in its own envelope (fee caps included).
      TxData unsignedFields = tx.Fields();
      unsignedFields.v = unsignedFields.r = unsignedFields.s = uint256(0);
      if (Transaction(std::move(unsignedFields)).Hash() != wanted) continue;
      TransactionArgs unsignedArgs = args;
      if (price && unsignedArgs.HasFeeCaps()) {
        // A fee-market transaction takes the new price as its fee cap and raises its tip in the
        // same proportion, as a replacement must raise both.
        const uint256 oldCap = tx.GasFeeCap();
        uint256 tip = tx.GasTipCap();
        // Multiplying before dividing keeps the fraction: a tip of 1 gwei under a cap of 9 gwei,
        // resent at 12 gwei, becomes 1333333333 wei, whereas 12 / 9 taken first would round to 1.
        // An old cap of zero leaves the tip as it was and avoids a division by zero.
        if (oldCap != uint256(0)) tip = tip * *price / oldCap;
        unsignedArgs.maxFeePerGas = price;
        // The tip may not exceed the fee cap; the limit matters when the old cap was zero and the
        // tip was not scaled.
        unsignedArgs.maxPriorityFeePerGas = std::min(tip, *price);
      } else if (price) {
        unsignedArgs.gasPrice = price;
      }
      if (limit) unsignedArgs.gas = limit;
      auto signed_ = SignWithAccount(*b, *args.from, ToTransaction(unsignedArgs), std::nullopt);
      if (!signed_) return std::unexpected(signed_.error());
      // A refused submission returns its own error; the new hash is answered only once the
      // replacement has been accepted.
      if (auto r = SubmitTransaction(*b, *signed_); !r) return r;
      return signed_->Hash().HexPrefixed();
    }
    // Reached only when no pool transaction matched, so nothing has been signed or submitted.
    return rpc::RpcErr("transaction " + wanted.HexPrefixed() + " not found");
  });
}

}  // namespace

ServicePtr NewTransactionService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  registerLookups(*s, b);
  registerSending(*s, b);
  return s;
}

}  // namespace eth::ethapi
