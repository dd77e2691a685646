#include "vantor/server/server.h"

namespace orvane::server {

eth::Result<std::shared_ptr<common::BaseService>> NewServer(const std::string& address,
                                                            const std::string& transport,
                                                            std::shared_ptr<types::Application> app) {
  std::shared_ptr<common::BaseService> s;
  if (transport == "socket") {
    s = NewSocketServer(address, std::move(app));
  } else if (transport == "grpc") {
    s = NewGRPCServer(address, std::make_shared<GRPCApplication>(std::move(app)));
  } else {
    return eth::Err("Unknown server type " + transport);
  }
  if (address.find("://") == std::string::npos) {
    return eth::Err("Invalid address " + address + ": expected tcp://host:port or unix://path");
  }
  return s;
}

}  // namespace orvane::server
