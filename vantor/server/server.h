#pragma once
// NewServer: the Vantor server for a transport name, "socket" or "grpc" (compared exactly).

#include <memory>
#include <string>

#include "common/service.h"
#include "ethlib/common/error.h"
#include "vantor/server/grpc_server.h"
#include "vantor/server/socket_server.h"
#include "vantor/types/application.h"

namespace orvane::server {

// Errors: "Unknown server type <name>"; an address without "://" and a gRPC service name that is
// not package.Service (checked whatever the transport, so a mistyped setting never waits for a
// change of transport to show) are refused as well.
eth::Result<std::shared_ptr<common::BaseService>> NewServer(
    const std::string& address, const std::string& transport,
    std::shared_ptr<types::Application> app,
    const std::string& grpcService = std::string(types::kDefaultGRPCService));

}  // namespace orvane::server
