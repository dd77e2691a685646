#pragma once
// JSON-RPC over WebSocket: one JSON text per message, origin check at the handshake,
// subscriptions, keep-alive pings that find half-open peers.

#include <memory>
#include <string>

#include "ethlib/common/error.h"
#include "ethlib/rpc/endpoint.h"
#include "ethlib/rpc/server.h"

namespace eth::rpc {

class WsServer {
 public:
  WsServer(std::shared_ptr<Server> rpc, EndpointOptions options);
  ~WsServer();
  Result<std::string> Start(const std::string& host, uint16_t port);
  void Stop();
  const std::string& Endpoint() const { return endpoint_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::string endpoint_;
};

}  // namespace eth::rpc
