#pragma once
// The clique engine's private JSON-RPC entry (namespace "clique"): snapshots and signers at a
// block, and the proposals this node would vote for.

#include <memory>

#include "ethlib/consensus/clique.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/rpc/service.h"

namespace orvane::ethservice {

// NewCliqueAPI serves getSnapshot, getSnapshotAtHash, getSigners, getSignersAtHash, proposals,
// propose and discard over engine and chain, which must outlive the service.
std::shared_ptr<eth::rpc::Service> NewCliqueAPI(eth::consensus::Clique& engine, const eth::BlockChain& chain);

}  // namespace orvane::ethservice
