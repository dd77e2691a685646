#include "ethlib/ethapi/apis.h"

namespace eth::ethapi {

namespace {
rpc::API entry(const char* ns, std::shared_ptr<rpc::Service> service, bool isPublic) {
  return rpc::API{ns, "1.0", std::move(service), isPublic};
}
std::shared_ptr<rpc::Service> empty() { return std::make_shared<rpc::Service>(); }
}  // namespace

// The method bodies are filled in by the API set; the entries and their order are fixed here.
std::vector<rpc::API> GetAPIs(std::shared_ptr<Backend> backend, std::vector<rpc::API> engineApis) {
  std::vector<rpc::API> apis = {
      entry("eth", empty(), true),        // general
      entry("eth", empty(), true),        // blocks and state
      entry("eth", empty(), true),        // transactions
      entry("txpool", empty(), true),     // pool contents
      entry("debug", empty(), true),      // block inspection
      entry("debug", empty(), false),     // chain database
      entry("eth", empty(), true),        // accounts
      entry("personal", empty(), false),  // account management
  };
  for (auto& api : engineApis) apis.push_back(std::move(api));
  apis.push_back(entry("eth", empty(), true));                                // node identity
  apis.push_back(entry("eth", std::make_shared<MiningWorkService>(), true));  // mining work
  apis.push_back(entry("eth", empty(), true));                                // sync status
  apis.push_back(entry("miner", empty(), false));                             // mining control
  apis.push_back(entry("eth", empty(), true));                                // filters
  apis.push_back(entry("admin", empty(), false));                             // export and import
  apis.push_back(entry("debug", empty(), true));                              // state dump
  apis.push_back(entry("debug", empty(), false));                             // tracing, preimages
  apis.push_back(entry("net", empty(), true));                                // replaced by the node
  return apis;
}

}  // namespace eth::ethapi
