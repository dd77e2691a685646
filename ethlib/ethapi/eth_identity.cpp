// eth accounts, node identity and sync status. This node has no miner: the hash rate is zero and
// it never mines; blocks come from consensus, so it never synchronises from peers.

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/rpc/conn.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {

ServicePtr NewAccountsService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  Method(*s, "accounts", [b]() -> RpcResult<json> {
    json out = json::array();
    for (const auto& a : b->AccountManager()->Accounts()) out.push_back(a.HexPrefixed());
    return out;
  });
  return s;
}

ServicePtr NewIdentityService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  auto etherbase = [b]() -> RpcResult<json> {
    auto a = b->Etherbase();
    if (!a) return rpc::RpcErr(a.error().message);
    return a->HexPrefixed();
  };
  Method(*s, "etherbase", etherbase);
  Method(*s, "coinbase", etherbase);
  InlineMethod(*s, "hashrate", []() -> RpcResult<json> { return "0x0"; });
  // Clients ask this before the mining-work entry, which a node without a miner leaves out.
  InlineMethod(*s, "mining", []() -> RpcResult<json> { return false; });
  return s;
}

ServicePtr NewSyncService(std::shared_ptr<Backend>) {
  auto s = std::make_shared<rpc::Service>();
  // Sync status only changes when a node downloads from peers, which this one never does: the
  // subscription is accepted and stays quiet.
  s->SubscriptionKind("syncing", [](const json&, std::shared_ptr<rpc::Subscription>) -> RpcResult<void> { return {}; });
  return s;
}

}  // namespace eth::ethapi
