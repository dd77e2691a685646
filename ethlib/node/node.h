#pragma once
// The node container: owns the data directory and its lock, the registered services, the
// JSON-RPC endpoints (in-process, IPC, HTTP, WebSocket) and the node's own APIs.

#include <any>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/node/config.h"
#include "ethlib/node/interrupt.h"
#include "ethlib/node/service.h"
#include "ethlib/rpc/client.h"
#include "ethlib/rpc/http_server.h"
#include "ethlib/rpc/ipc_server.h"
#include "ethlib/rpc/server.h"
#include "ethlib/rpc/ws_server.h"

namespace eth::node {

class Node {
 public:
  // New checks the configuration, makes the data directory absolute and creates the key store
  // directory (owner-only). Nothing else is written before Start.
  static Result<std::unique_ptr<Node>> New(Config config);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Register adds a constructor, called once by Start in registration order.
  Status Register(ServiceConstructor constructor);
  // Start locks the instance directory, loads the node key, constructs and starts the services,
  // then opens the endpoints; any failure undoes what was done. It also installs the interrupt
  // handler when install_interrupt_handler is set.
  Status Start();
  // Stop closes the endpoints, stops the services in reverse order and releases the directory.
  Status Stop();
  // Wait blocks until the node has stopped.
  void Wait();
  bool Running() const;

  // Attach returns an in-process client reaching the public entries (the node's and the
  // services'), as start-up and query forwarding use it.
  Result<std::shared_ptr<rpc::Client>> Attach();
  // AttachAll returns an in-process client reaching every entry, as the IPC endpoint does.
  Result<std::shared_ptr<rpc::Client>> AttachAll();

  // FindService returns the running service of type T.
  template <class T>
  Result<std::shared_ptr<T>> FindService() const {
    std::lock_guard lock(mu_);
    if (!running_) return Err("node not started");
    for (const auto& s : services_) {
      if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
    }
    return Err("unknown service");
  }

  // Shared facilities, set before Start and handed to constructors through the context.
  void SetEventMux(std::any mux) { event_mux_ = std::move(mux); }
  void SetAccountManager(std::any manager) { account_manager_ = std::move(manager); }
  template <class T>
  std::shared_ptr<T> AccountManager() const {
    auto* p = std::any_cast<std::shared_ptr<T>>(&account_manager_);
    return p ? *p : nullptr;
  }
  template <class T>
  std::shared_ptr<T> EventMux() const {
    auto* p = std::any_cast<std::shared_ptr<T>>(&event_mux_);
    return p ? *p : nullptr;
  }

  const Config& NodeConfig() const { return config_; }
  std::string DataDir() const { return config_.data_dir; }
  std::string InstanceDir() const { return config_.InstanceDir(); }
  const std::string& KeyStoreDir() const { return key_store_dir_; }
  std::string IPCEndpoint() const { return config_.IPCEndpoint(); }
  // HTTPEndpoint and WSEndpoint are the bound addresses while the endpoints are open, else "".
  std::string HTTPEndpoint() const;
  std::string WSEndpoint() const;
  std::string ClientVersion() const;
  const PublicKey& NodeID() const { return node_id_; }

  // Endpoint control, used by the admin API.
  Status StartHTTP(const std::string& host, uint16_t port, std::vector<std::string> cors,
                   std::vector<std::string> modules);
  Status StopHTTP();
  Status StartWS(const std::string& host, uint16_t port, std::vector<std::string> origins,
                 std::vector<std::string> modules);
  Status StopWS();

  // Options for tests: endpoint bounds and whether Start installs the interrupt handler.
  rpc::EndpointOptions endpoint_options;
  bool install_interrupt_handler = true;
  // What the eleventh interrupt does; by default print every thread and abort.
  std::function<void()> on_panic;

 private:
  explicit Node(Config config);
  Status lockInstanceDir();
  void unlockInstanceDir();
  Status startRPC(const std::vector<rpc::API>& apis);
  void stopRPC();
  std::shared_ptr<rpc::Server> newServer(const std::vector<rpc::API>& apis);
  std::vector<rpc::API> ownAPIs();

  Config config_;
  std::string key_store_dir_;
  bool ephemeral_key_store_ = false;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool running_ = false;
  int lock_fd_ = -1;
  PublicKey node_id_;
  std::vector<ServiceConstructor> constructors_;
  std::vector<std::shared_ptr<Service>> services_;
  std::vector<rpc::API> apis_;  // guarded by endpoints_mu_: the node's entries, then the services'
  std::any event_mux_;
  std::any account_manager_;
  std::shared_ptr<rpc::WorkerPool> pool_;
  std::shared_ptr<rpc::Server> inproc_all_;
  std::shared_ptr<rpc::Server> inproc_public_;
  std::unique_ptr<rpc::IpcServer> ipc_;
  mutable std::mutex endpoints_mu_;
  std::unique_ptr<rpc::HttpServer> http_;
  std::unique_ptr<rpc::WsServer> ws_;
  std::optional<InterruptHandler> interrupt_;
  int interrupt_token_ = 0;
  std::mutex stopper_mu_;
  std::thread stopper_;  // the stop an interrupt began; joined by the destructor
};

}  // namespace eth::node
