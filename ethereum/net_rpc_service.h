#pragma once
// NetRPCService: the "net" namespace of a node with no peers (net_listening, net_peerCount,
// net_version).

#include <cstdint>
#include <memory>

#include "ethlib/rpc/service.h"

namespace orvane::ethereum {

std::shared_ptr<eth::rpc::Service> NewNetRPCService(uint64_t networkVersion);

}  // namespace orvane::ethereum
