#pragma once
// NewBackend: the backend around the node's Ethereum service, as the container's service
// constructor builds it.

#include <memory>

#include "eth/config.h"
#include "ethereum/backend.h"
#include "ethlib/node/service.h"
#include "rpc/lib/client/http_client.h"

namespace orvane::ethereum {

eth::Result<std::shared_ptr<Backend>> NewBackend(eth::node::ServiceContext& ctx,
                                                 const ethservice::Config& config,
                                                 std::shared_ptr<rpcclient::HTTPClient> client);

}  // namespace orvane::ethereum
