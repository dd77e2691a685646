#pragma once
// Backend: the one service the program registers in the node container. It wraps the Ethereum
// service for a chain whose blocks are decided by the consensus node: the block in progress is
// the service's pending-block provider, insertion accepts every block (NullBlockProcessor), the
// application runs blocks through it, its API set drops mining and serves its own "net", and
// once started it forwards every newly executable pool transaction to the consensus node.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ethereum/ethereum_service.h"
#include "ethereum/pending.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/node/service.h"
#include "rpc/lib/client/http_client.h"
#include "types/strategy.h"
#include "vantor/types/types.h"

namespace orvane::ethereum {

// BackendConfig: what the backend reads of the Ethereum configuration.
struct BackendConfig {
  uint64_t networkId = 1;
  bool enablePreimageRecording = false;
};

// ServiceFactory creates the Ethereum service with the given pending-block provider.
using ServiceFactory = std::function<eth::Result<std::shared_ptr<EthereumService>>(
    std::shared_ptr<eth::ethapi::PendingProvider>)>;

// How long waitForServer sleeps between status queries.
inline constexpr std::chrono::milliseconds kServerRetryInterval{3000};
// How many broadcasts the forwarding task keeps in flight at most (one per sender).
inline constexpr size_t kForwardWorkers = 8;

class Backend : public eth::node::Service {
 public:
  ~Backend() override;

  // Operations for the application.
  EthereumService& Ethereum() { return *ethereum_; }
  const BackendConfig& Config() const { return config_; }
  // UpdateHeaderWithTimeInfo stamps the block in progress with the consensus header's time and
  // makes room for its num_txs transactions. A missing header leaves the block untouched (its
  // time stays unset, so its commit fails the header check) and is reported.
  eth::Status UpdateHeaderWithTimeInfo(const ::types::Header* header);
  eth::Status DeliverTx(const eth::Transaction& tx);
  eth::Status AccumulateRewards(const ::types::Strategy* strategy);
  eth::Result<eth::Hash> Commit(const eth::Address& receiver);
  eth::Status ResetWork(const eth::Address& receiver);
  // GasLimit: the gas still available to the block in progress (0 with none).
  uint64_t GasLimit() const { return pending_->gasLeft(); }
  pending& Pending() { return *pending_; }

  // The node container's service interface.
  std::vector<std::string> Protocols() const { return {}; }
  std::vector<eth::rpc::API> APIs() override;
  // Start takes the new-transaction subscription, then runs the forwarding task.
  eth::Status Start() override;
  // Stop ends the forwarding task (closing its subscription) and stops the Ethereum service.
  eth::Status Stop() override;

  // The forwarding task's steps, public for tests.
  void txBroadcastLoop();
  // waitForServer returns once the consensus node answers "status", or false when stopped.
  bool waitForServer();
  eth::Status BroadcastTx(const eth::Transaction& tx);

  void SetServerRetryInterval(std::chrono::milliseconds d) { retryInterval_ = d; }
  void SetForwardWorkers(size_t n) { forwardWorkers_ = n; }

 private:
  friend eth::Result<std::shared_ptr<Backend>> NewBackendWith(const ServiceFactory&, BackendConfig,
                                                              std::shared_ptr<rpcclient::HTTPClient>);
  Backend() = default;
  bool stopping();

  BackendConfig config_;
  std::shared_ptr<EthereumService> ethereum_;
  std::shared_ptr<eth::TypeMuxSubscription> txSub_;
  std::shared_ptr<pending> pending_;
  std::shared_ptr<rpcclient::HTTPClient> client_;

  std::chrono::milliseconds retryInterval_ = kServerRetryInterval;
  size_t forwardWorkers_ = kForwardWorkers;
  std::mutex quitMu_;
  std::condition_variable quitCv_;
  bool quit_ = false;
  std::thread forwarder_;
};

// NewBackendWith builds the backend around the service that factory creates: the block in
// progress holder first (it is the service's provider), then the service, then a new-head event
// for the current head and the accepting validator. No block in progress exists until the
// application's first ResetWork.
eth::Result<std::shared_ptr<Backend>> NewBackendWith(const ServiceFactory& factory, BackendConfig config,
                                                     std::shared_ptr<rpcclient::HTTPClient> client);

}  // namespace orvane::ethereum
