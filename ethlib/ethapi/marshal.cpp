/*
 * Turns headers, blocks, transactions, logs and receipts into the JSON that Ethereum's RPC methods
 * answer with. Larger objects are built from smaller ones: a block starts as its header's object
 * and takes in its transactions, and a receipt takes in its logs. Numbers are written as hex
 * quantities without leading zeros, byte strings as hex that keeps every byte. Log lists also have
 * a form written straight to text, which has to stay equal to the tree form.
 */
#include "ethlib/ethapi/marshal.h"

#include "ethlib/core/types/fee_market.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {

using rpc::EncodeData;
using rpc::EncodeQuantity;

// A sender that cannot be recovered from the signature comes back as the zero address, so callers
// get no error and the JSON shows that address.
Address TxSender(const Transaction& tx) {
  auto from = SignerForTransaction(tx).Sender(tx);
  return from ? *from : Address();
}

json MarshalHeader(const Header& h) {
  json out{
      {"number", EncodeQuantity(h.number)},
      {"hash", h.Hash().HexPrefixed()},
      {"parentHash", h.parentHash.HexPrefixed()},
      {"nonce", h.nonce.HexPrefixed()},
      {"mixHash", h.mixDigest.HexPrefixed()},
      {"sha3Uncles", h.uncleHash.HexPrefixed()},
      {"logsBloom", h.bloom.HexPrefixed()},
      {"stateRoot", h.root.HexPrefixed()},
      {"miner", h.coinbase.HexPrefixed()},
      {"difficulty", EncodeQuantity(h.difficulty)},
      {"extraData", EncodeData(h.extra)},
      {"gasLimit", EncodeQuantity(h.gasLimit)},
      {"gasUsed", EncodeQuantity(h.gasUsed)},
      {"timestamp", EncodeQuantity(h.time)},
      {"transactionsRoot", h.txHash.HexPrefixed()},
      {"receiptsRoot", h.receiptHash.HexPrefixed()},
  };
  // Fields that came with later forks are left out when the header lacks them, not written as
  // null, so a client can tell an old header by the missing keys.
  if (h.baseFee) out["baseFeePerGas"] = EncodeQuantity(*h.baseFee);
  if (h.withdrawalsRoot) out["withdrawalsRoot"] = h.withdrawalsRoot->HexPrefixed();
  if (h.blobGasUsed) out["blobGasUsed"] = EncodeQuantity(*h.blobGasUsed);
  if (h.excessBlobGas) out["excessBlobGas"] = EncodeQuantity(*h.excessBlobGas);
  if (h.parentBeaconRoot) out["parentBeaconBlockRoot"] = h.parentBeaconRoot->HexPrefixed();
  return out;
}

json MarshalBlock(const Block& b, bool fullTx, const std::optional<uint256>& td, bool pending) {
  json out = MarshalHeader(b.Header());
  out["hash"] = b.Hash().HexPrefixed();
  out["size"] = EncodeQuantity(uint64_t(b.Size()));
  if (td) out["totalDifficulty"] = EncodeQuantity(*td);
  json txs = json::array();
  const auto& list = b.Transactions();
  for (size_t i = 0; i < list.size(); ++i) {
    if (fullTx) {
      std::optional<TxPosition> pos;
      // A pending block gives its transactions no position, which makes MarshalTransaction write
      // null for the block hash, block number and index.
      if (!pending) pos = TxPosition{b.Hash(), b.Number(), i, b.BaseFee()};
      txs.push_back(MarshalTransaction(*list[i], pos));
    } else {
      txs.push_back(list[i]->Hash().HexPrefixed());
    }
  }
  out["transactions"] = std::move(txs);
  json uncles = json::array();
  for (const auto& u : b.Uncles()) uncles.push_back(u.Hash().HexPrefixed());
  out["uncles"] = std::move(uncles);
  // An absent list leaves the key out, while a present but empty one is written as [].
  if (const auto& ws = b.Withdrawals()) {
    json list = json::array();
    for (const auto& w : *ws) {
      list.push_back(json{{"index", EncodeQuantity(w.index)},
                          {"validatorIndex", EncodeQuantity(w.validatorIndex)},
                          {"address", w.address.HexPrefixed()},
                          {"amount", EncodeQuantity(w.amount)}});
    }
    out["withdrawals"] = std::move(list);
  }
  // This has to come after MarshalHeader and the hash assignment above, since it overwrites their
  // values; the keys stay in the object with null.
  if (pending) {
    // The block in progress is not sealed: it has no hash, nonce or final miner yet.
    out["hash"] = nullptr;
    out["nonce"] = nullptr;
    out["miner"] = nullptr;
  }
  return out;
}

json MarshalAccessList(const AccessList& al) {
  json out = json::array();
  for (const auto& t : al) {
    json keys = json::array();
    for (const auto& k : t.storageKeys) keys.push_back(k.HexPrefixed());
    out.push_back(json{{"address", t.address.HexPrefixed()}, {"storageKeys", std::move(keys)}});
  }
  return out;
}

namespace {

// typedFields adds what the envelope types after legacy carry.
void typedFields(const Transaction& tx, const std::optional<TxPosition>& pos, json& out) {
  const auto& f = tx.Fields();
  out["chainId"] = EncodeQuantity(f.chainId);
  out["accessList"] = MarshalAccessList(f.accessList);
  out["yParity"] = EncodeQuantity(f.v);
  if (tx.Type() < kDynamicFeeTxType) return;
  out["maxFeePerGas"] = EncodeQuantity(tx.GasFeeCap());
  out["maxPriorityFeePerGas"] = EncodeQuantity(tx.GasTipCap());
  // Mined, the price is what the sender paid; in the pool it is the most it may pay.
  if (pos && pos->baseFee) out["gasPrice"] = EncodeQuantity(tx.EffectiveGasPrice(pos->baseFee));
  if (tx.Type() < kBlobTxType) return;
  out["maxFeePerBlobGas"] = EncodeQuantity(tx.BlobGasFeeCap());
  json hashes = json::array();
  for (const auto& h : tx.BlobHashes()) hashes.push_back(h.HexPrefixed());
  out["blobVersionedHashes"] = std::move(hashes);
}

}  // namespace

json MarshalTransaction(const Transaction& tx, const std::optional<TxPosition>& pos) {
  const auto& f = tx.Fields();
  // A default json() is null, so a transaction without a position, or a contract creation without
  // a recipient, keeps these keys with a null value.
  json out{
      {"type", EncodeQuantity(uint64_t(tx.Type()))},
      {"hash", tx.Hash().HexPrefixed()},
      {"nonce", EncodeQuantity(f.nonce)},
      {"blockHash", pos ? json(pos->blockHash.HexPrefixed()) : json()},
      {"blockNumber", pos ? json(EncodeQuantity(pos->blockNumber)) : json()},
      {"transactionIndex", pos ? json(EncodeQuantity(pos->index)) : json()},
      {"from", TxSender(tx).HexPrefixed()},
      {"to", f.to ? json(f.to->HexPrefixed()) : json()},
      {"value", EncodeQuantity(f.value)},
      {"gasPrice", EncodeQuantity(f.gasPrice)},
      {"gas", EncodeQuantity(f.gas)},
      {"input", EncodeData(f.data)},
      {"v", EncodeQuantity(f.v)},
      {"r", EncodeQuantity(f.r)},
      {"s", EncodeQuantity(f.s)},
  };
  // Runs after the object is built because typedFields may replace gasPrice: mined with base fee
  // 20, a fee cap of 30 and a tip of 2 give 22. A legacy transaction names a chain only when its
  // signature is replay protected; otherwise chainId is left out.
  if (tx.Type() != kLegacyTxType) {
    typedFields(tx, pos, out);
  } else if (tx.Protected()) {
    out["chainId"] = EncodeQuantity(tx.ChainId());
  }
  return out;
}

json MarshalLog(const Log& l) {
  json topics = json::array();
  for (const auto& t : l.topics) topics.push_back(t.HexPrefixed());
  return json{
      {"address", l.address.HexPrefixed()},
      {"topics", std::move(topics)},
      {"data", EncodeData(l.data)},
      {"blockNumber", EncodeQuantity(l.blockNumber)},
      {"transactionHash", l.txHash.HexPrefixed()},
      {"transactionIndex", EncodeQuantity(l.txIndex)},
      {"blockHash", l.blockHash.HexPrefixed()},
      {"logIndex", EncodeQuantity(l.index)},
      {"removed", l.removed},
  };
}

json MarshalLogs(const std::vector<Log>& logs) {
  // Starting from an array makes an empty list come out as [] instead of null.
  json out = json::array();
  for (const auto& l : logs) out.push_back(MarshalLog(l));
  return out;
}

// Writes the list without building a tree. A field added to or changed in MarshalLog has to be
// changed here as well, at its sorted place. Nothing is escaped, which holds only while the values
// are hex strings and booleans.
std::string MarshalLogsText(const std::vector<Log>& logs) {
  std::string out;
  size_t guess = 2;
  // A topic takes 69 characters: 66 for 0x and 64 digits, two quotes and a comma. Data takes two
  // digits per byte. One log with two topics and 32 data bytes adds 520 + 138 + 64 = 722. A low
  // guess costs only a reallocation, not correctness.
  for (const auto& l : logs) guess += 520 + 69 * l.topics.size() + 2 * l.data.size();
  out.reserve(guess);
  out += '[';
  // Members in the order the tree form writes them (keys sorted), so both forms are one text.
  for (size_t i = 0; i < logs.size(); ++i) {
    const Log& l = logs[i];
    if (i) out += ',';
    out += R"({"address":")";
    out += l.address.HexPrefixed();
    out += R"(","blockHash":")";
    out += l.blockHash.HexPrefixed();
    out += R"(","blockNumber":")";
    out += EncodeQuantity(l.blockNumber);
    out += R"(","data":")";
    out += EncodeData(l.data);
    out += R"(","logIndex":")";
    out += EncodeQuantity(l.index);
    // removed is a bare boolean, so this piece ends without an opening quote and the one after the
    // value starts without a closing one.
    out += R"(","removed":)";
    out += l.removed ? "true" : "false";
    out += R"(,"topics":[)";
    for (size_t t = 0; t < l.topics.size(); ++t) {
      // The first topic gets only its opening quote and later ones a comma before it; a log
      // without topics leaves [].
      out += t ? R"(,")" : R"(")";
      out += l.topics[t].HexPrefixed();
      out += '"';
    }
    out += R"(],"transactionHash":")";
    out += l.txHash.HexPrefixed();
    out += R"(","transactionIndex":")";
    out += EncodeQuantity(l.txIndex);
    out += R"("})";
  }
  out += ']';
  return out;
}

// index picks the transaction and is also reported as its position, so r must be the receipt of
// that same transaction. at() throws when index is outside the block.
json MarshalReceipt(const Block& block, const Receipt& r, uint64_t index, const ChainConfig& config) {
  const Transaction& tx = *block.Transactions().at(index);
  json logs = json::array();
  // Taken by value so that the receipt stays unchanged; the log's own index and removed flag pass
  // through as stored.
  for (Log l : r.logs) {
    // Stored logs carry their position already; the block's own values are the authority.
    l.blockHash = block.Hash();
    l.blockNumber = block.Number();
    l.txHash = tx.Hash();
    l.txIndex = index;
    logs.push_back(MarshalLog(l));
  }
  json out{
      {"type", EncodeQuantity(uint64_t(tx.Type()))},
      {"transactionHash", tx.Hash().HexPrefixed()},
      {"transactionIndex", EncodeQuantity(index)},
      {"blockHash", block.Hash().HexPrefixed()},
      {"blockNumber", EncodeQuantity(block.Number())},
      {"from", TxSender(tx).HexPrefixed()},
      {"to", tx.To() ? json(tx.To()->HexPrefixed()) : json()},
      {"cumulativeGasUsed", EncodeQuantity(r.cumulativeGasUsed)},
      {"gasUsed", EncodeQuantity(r.gasUsed)},
      {"effectiveGasPrice", EncodeQuantity(tx.EffectiveGasPrice(block.BaseFee()))},
      {"contractAddress", tx.IsContractCreation() ? json(r.contractAddress.HexPrefixed()) : json()},
      {"logs", std::move(logs)},
      {"logsBloom", r.bloom.HexPrefixed()},
  };
  // Exactly one of status and root is written. Receipts before Byzantium carry a state root
  // instead of a status; if such a receipt has no root stored, status is used, so root is never
  // empty.
  if (config.IsByzantium(block.Number()) || r.postState.empty()) {
    out["status"] = EncodeQuantity(r.status);
  } else {
    out["root"] = EncodeData(r.postState);
  }
  // The blob price comes from the block's excess blob gas, not from the transaction's cap; a
  // header without that field counts as zero excess.
  if (tx.Type() == kBlobTxType) {
    out["blobGasUsed"] = EncodeQuantity(tx.BlobGas());
    out["blobGasPrice"] = EncodeQuantity(CalcBlobFee(block.Header().excessBlobGas.value_or(0)));
  }
  return out;
}

}  // namespace eth::ethapi
