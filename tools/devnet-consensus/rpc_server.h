#pragma once
// The consensus RPC endpoint in its URI form: each method is a path (/status,
// /broadcast_tx_sync, ...), its arguments come as a query string or a form-encoded POST body,
// and every answer is a JSON object {"jsonrpc", "id", "result", "error"} whose "error" is empty
// on success.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "tools/devnet-consensus/args.h"
#include "tools/devnet-consensus/node.h"

namespace orvane::devnet {

struct RpcReply {
  int status = 200;
  nlohmann::json body;
};

// HandleRpc answers one call: `path` is the URL path, `args` its decoded arguments.
RpcReply HandleRpc(Node& node, const std::string& path, const Args& args);

class RpcServer {
 public:
  explicit RpcServer(Node& node, size_t maxConnections = 256) : node_(node), maxConns_(maxConnections) {}
  ~RpcServer() { Stop(); }

  // Start listens on "tcp://host:port" (port 0 picks one) and gives the bound "host:port".
  eth::Result<std::string> Start(const std::string& address);
  void Stop();

 private:
  struct conn {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serve(conn* c);
  void reap(bool all);

  Node& node_;
  const size_t maxConns_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex connsMu_;
  std::list<conn> conns_;
};

}  // namespace orvane::devnet
