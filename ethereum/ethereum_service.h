#pragma once
// EthereumService: what the backend uses of the Ethereum service (chain store, event mux, chain
// rules, its API set, stop). The node's service implements it; tests stand in for it with a
// chain over a memory database.

#include <memory>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/rpc/service.h"

namespace orvane::ethereum {

class EthereumService {
 public:
  virtual ~EthereumService() = default;
  virtual eth::BlockChain& BlockChain() = 0;
  virtual std::shared_ptr<eth::TypeMux> EventMux() = 0;
  virtual const eth::ChainConfig& ChainConfig() const = 0;
  // APIs: the service's JSON-RPC entries in serving order.
  virtual std::vector<eth::rpc::API> APIs() = 0;
  // Stop stops the chain store, pool, event mux and database.
  virtual eth::Status Stop() = 0;
};

}  // namespace orvane::ethereum
