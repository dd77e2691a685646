/*
 * Validates the settings and then builds the server for the chosen transport, without starting it.
 * Bad settings come back as errors before either server is constructed, and the service name is
 * passed on to the gRPC server alone.
 */
#include "vantor/server/server.h"

namespace orvane::server {

eth::Result<std::shared_ptr<common::BaseService>> NewServer(const std::string& address,
                                                            const std::string& transport,
                                                            std::shared_ptr<types::Application> app,
                                                            const std::string& grpcService) {
  if (transport != "socket" && transport != "grpc") return eth::Err("Unknown server type " + transport);
  if (address.find("://") == std::string::npos) {
    return eth::Err("Invalid address " + address + ": expected tcp://host:port or unix://path");
  }
  if (auto ok = types::CheckGRPCServiceName(grpcService); !ok) return std::unexpected(ok.error());
  if (transport == "socket") return std::shared_ptr<common::BaseService>(NewSocketServer(address, std::move(app)));
  return std::shared_ptr<common::BaseService>(
      NewGRPCServer(address, std::make_shared<GRPCApplication>(std::move(app)), grpcService));
}

}  // namespace orvane::server
