#pragma once
// The library's JSON-RPC API set over an API backend, in the order a node serves it.

#include <memory>
#include <vector>

#include "ethlib/ethapi/backend.h"
#include "ethlib/rpc/service.h"

namespace eth::ethapi {

// MiningWorkService marks the public mining-work entry (eth mining, getWork, submitWork,
// submitHashrate). It is built even with no miner so that a node without one can recognise the
// entry and leave it out.
class MiningWorkService : public rpc::Service {};

// GetAPIs builds every entry in serving order: eth general, blocks and state, transactions;
// txpool; debug public and private; eth accounts; personal; then engineApis (the consensus
// engine's own entries, for instance clique); eth identity; the mining-work entry; eth syncing;
// "miner"; eth filters; admin export/import; debug dumpBlock; debug tracing; "net".
// The "net" entry carries a placeholder service that a node replaces with its own.
std::vector<rpc::API> GetAPIs(std::shared_ptr<Backend> backend, std::vector<rpc::API> engineApis);

}  // namespace eth::ethapi
