#include "vantor/server/server.h"

namespace orvane::server {

eth::Result<std::shared_ptr<common::BaseService>> NewServer(const std::string& address,
                                                            const std::string& transport,
                                                            std::shared_ptr<types::Application> app) {
  if (transport != "socket" && transport != "grpc") return eth::Err("Unknown server type " + transport);
  if (address.find("://") == std::string::npos) {
    return eth::Err("Invalid address " + address + ": expected tcp://host:port or unix://path");
  }
  if (transport == "socket") return std::shared_ptr<common::BaseService>(NewSocketServer(address, std::move(app)));
  return std::shared_ptr<common::BaseService>(
      NewGRPCServer(address, std::make_shared<GRPCApplication>(std::move(app))));
}

}  // namespace orvane::server
