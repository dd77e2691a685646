#pragma once
// JSON-RPC over a Unix-domain socket: JSON values streamed in both directions, subscriptions.
// The socket file is made readable and writable by its owner only.

#include <memory>
#include <string>

#include "ethlib/common/error.h"
#include "ethlib/rpc/endpoint.h"
#include "ethlib/rpc/server.h"

namespace eth::rpc {

class IpcServer {
 public:
  IpcServer(std::shared_ptr<Server> rpc, EndpointOptions options = {});
  ~IpcServer();
  // Start removes a stale socket file at path (never any other kind of file) and listens there.
  Status Start(const std::string& path);
  // Stop closes every connection and removes the socket file.
  void Stop();
  const std::string& Path() const { return path_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::string path_;
};

}  // namespace eth::rpc
