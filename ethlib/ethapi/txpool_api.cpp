// txpool: the pool's transactions by sender and nonce, its counts, and a one-line summary of each.

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/marshal.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using TxsBySender = std::map<Address, std::vector<Transaction>>;

// Builds an object of sender address to nonce to each(tx). Nonces become decimal strings because
// JSON keys must be strings; if a list held the same nonce twice, the later entry would replace
// the earlier.
template <typename F>
json bySenderAndNonce(const TxsBySender& txs, F each) {
  // Starting from an explicit object makes an empty pool answer {} and not null.
  json out = json::object();
  for (const auto& [from, list] : txs) {
    json nonces = json::object();
    for (const auto& tx : list) nonces[std::to_string(tx.Nonce())] = each(tx);
    out[from.HexPrefixed()] = std::move(nonces);
  }
  return out;
}

// A transfer reads like "<address>: 5 wei + 21000 gas × 7 wei"; without a recipient the address
// gives way to "contract creation".
std::string summary(const Transaction& tx) {
  std::string to = tx.To() ? tx.To()->HexPrefixed() : "contract creation";
  return to + ": " + tx.Value().ToDecimal() + " wei + " + tx.Gas().ToDecimal() + " gas \u00d7 " +
         tx.GasPrice().ToDecimal() + " wei";
}

}  // namespace

ServicePtr NewTxPoolService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  // The handlers capture the shared pointer by value, which keeps the backend alive after this
  // function returns. Pending and queued come from a single TxPoolContent call.
  Method(*s, "content", [b]() -> RpcResult<json> {
    auto c = b->TxPoolContent();
    auto full = [](const Transaction& tx) { return MarshalTransaction(tx, std::nullopt); };
    return json{{"pending", bySenderAndNonce(c.pending, full)}, {"queued", bySenderAndNonce(c.queued, full)}};
  });
  Method(*s, "status", [b]() -> RpcResult<json> {
    auto st = b->Stats();
    return json{{"pending", rpc::EncodeQuantity(uint64_t(st.pending))}, {"queued", rpc::EncodeQuantity(uint64_t(st.queued))}};
  });
  Method(*s, "inspect", [b]() -> RpcResult<json> {
    auto c = b->TxPoolContent();
    return json{{"pending", bySenderAndNonce(c.pending, summary)}, {"queued", bySenderAndNonce(c.queued, summary)}};
  });
  return s;
}

}  // namespace eth::ethapi
