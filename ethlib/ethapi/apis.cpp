#include "ethlib/ethapi/apis.h"

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/filter_api.h"
#include "ethlib/ethapi/services.h"

namespace eth::ethapi {

namespace {
rpc::API entry(const char* ns, std::shared_ptr<rpc::Service> service, bool isPublic) {
  return rpc::API{ns, "1.0", std::move(service), isPublic};
}

// The mining-work entry of a node without a miner: it answers without failing hard, and a node
// that has no miner leaves it out altogether.
std::shared_ptr<rpc::Service> newMiningWorkService() {
  auto s = std::make_shared<MiningWorkService>();
  InlineMethod(*s, "mining", []() -> RpcResult<json> { return false; });
  Method(*s, "getWork", []() -> RpcResult<json> { return rpc::RpcErr("no mining work available yet"); });
  Method(*s, "submitWork", [](json, json, json) -> RpcResult<json> { return false; });
  Method(*s, "submitHashrate", [](json, json) -> RpcResult<json> { return false; });
  return s;
}

// The "miner" entry: mining control, refused on a node whose blocks come from elsewhere.
std::shared_ptr<rpc::Service> newMinerService() {
  auto s = std::make_shared<rpc::Service>();
  auto refuse = []() -> RpcResult<json> { return rpc::RpcErr("this node has no miner"); };
  for (const char* name : {"start", "stop", "setEtherbase", "setExtra", "setGasPrice"}) {
    s->Method(name, [refuse](const json&) { return refuse(); });
  }
  return s;
}

// The "net" entry is a placeholder that the node replaces with its own (network id, peers).
std::shared_ptr<rpc::Service> newNetPlaceholder() {
  auto s = std::make_shared<rpc::Service>();
  InlineMethod(*s, "listening", []() -> RpcResult<json> { return true; });
  InlineMethod(*s, "peerCount", []() -> RpcResult<json> { return "0x0"; });
  return s;
}
}  // namespace

std::vector<rpc::API> GetAPIs(std::shared_ptr<Backend> backend, std::vector<rpc::API> engineApis) {
  std::vector<rpc::API> apis = {
      entry("eth", NewEthGeneralService(backend), true),
      entry("eth", NewBlockChainService(backend), true),
      entry("eth", NewTransactionService(backend), true),
      entry("txpool", NewTxPoolService(backend), true),
      entry("debug", NewDebugPublicService(backend), true),
      entry("debug", NewDebugPrivateService(backend), false),
      entry("eth", NewAccountsService(backend), true),
      entry("personal", NewPersonalService(backend), false),
  };
  for (auto& api : engineApis) apis.push_back(std::move(api));
  apis.push_back(entry("eth", NewIdentityService(backend), true));
  apis.push_back(entry("eth", newMiningWorkService(), true));
  apis.push_back(entry("eth", NewSyncService(backend), true));
  apis.push_back(entry("miner", newMinerService(), false));
  apis.push_back(entry("eth", NewFilterService(backend), true));
  apis.push_back(entry("admin", NewAdminChainService(backend), false));
  apis.push_back(entry("debug", NewDumpService(backend), true));
  apis.push_back(entry("debug", NewTracingService(backend), false));
  apis.push_back(entry("net", newNetPlaceholder(), true));
  return apis;
}

}  // namespace eth::ethapi
