#pragma once
// Clients of a Vantor application: one request in, its response out. They speak the
// protocol on their own (dialing, framing, the gRPC method per body), sharing only the
// message definitions and the framing codec with the servers.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "ethlib/common/error.h"
#include "vantor/types/grpc_service.h"
#include "vantor/types/types.h"

namespace orvane::client {

class Client {
 public:
  virtual ~Client() = default;
  // Call sends one request and gives its response (for gRPC, the body in an envelope).
  virtual eth::Result<types::Response> Call(const types::Request& req) = 0;
  // CallAll sends the requests in order and gives their responses in the same order. The socket
  // client writes them all before one flush, so a batch costs one round trip; keep batches to a
  // few hundred so the answers never outgrow what the peer queues while we are still writing.
  virtual eth::Result<std::vector<types::Response>> CallAll(const std::vector<types::Request>& reqs);
};

// SplitHostPort splits "host:port" or "[v6 host]:port"; the host may be empty.
eth::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& hostPort);

// Socket client: each request is followed by a flush so its answer comes back at once.
eth::Result<std::unique_ptr<Client>> DialSocket(const std::string& address, std::chrono::seconds timeout);
// gRPC client: the methods are called under `service` (package.Service), so either side can be
// tested against an engine built from another definition file.
eth::Result<std::unique_ptr<Client>> DialGRPC(const std::string& address, std::chrono::seconds timeout,
                                              std::string_view service = types::kDefaultGRPCService);

}  // namespace orvane::client
