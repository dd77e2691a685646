#pragma once
// JSON-RPC over HTTP: POST of one JSON text per request, keep-alive, CORS, bounded bodies.

#include <atomic>
#include <memory>
#include <string>

#include "ethlib/common/error.h"
#include "ethlib/rpc/endpoint.h"
#include "ethlib/rpc/io_runner.h"
#include "ethlib/rpc/server.h"

namespace eth::rpc {

class HttpServer {
 public:
  HttpServer(std::shared_ptr<Server> rpc, EndpointOptions options);
  ~HttpServer();

  // Start listens on host:port (port 0 picks a free one) and returns the bound "host:port".
  Result<std::string> Start(const std::string& host, uint16_t port);
  void Stop();
  const std::string& Endpoint() const { return endpoint_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::string endpoint_;
};

}  // namespace eth::rpc
