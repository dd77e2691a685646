#pragma once
// Ethereum: the bundle a node runs for the Ethereum protocol — chain database, chain rules,
// consensus engine, chain store, transaction pool, the (idle) peer protocol handler and the API
// backend that the JSON-RPC methods read through. Blocks come from the consensus network, so
// the service is created with a pending-block provider and never has a miner.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "eth/config.h"
#include "eth/protocol_manager.h"
#include "ethlib/core/txpool/tx_pool.h"
#include "ethlib/accounts/manager.h"
#include "ethlib/common/error.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/consensus_engine.h"
#include "ethlib/core/event_mux.h"
#include "ethlib/db/database.h"
#include "ethlib/ethapi/backend.h"
#include "ethlib/node/service.h"
#include "ethlib/rpc/service.h"

namespace orvane::ethservice {

class EthApiBackend;

// The peer protocol versions this node would speak (it never starts the protocol).
inline constexpr uint32_t kEth63 = 63;
inline constexpr uint32_t kEth62 = 62;
inline const std::vector<uint32_t> kProtocolVersions = {kEth63, kEth62};

class Ethereum {
 public:
  // New builds the service in the node container's context. With a provider (always, in this
  // program) there is no miner and the "pending" block and state come from the provider.
  // The chain database is owned and closed by Stop; the event mux and account manager are the
  // container's.
  static eth::Result<std::shared_ptr<Ethereum>> New(eth::node::ServiceContext& ctx, const Config& config,
                                                    std::shared_ptr<eth::ethapi::PendingProvider> provider);
  ~Ethereum();
  Ethereum(const Ethereum&) = delete;
  Ethereum& operator=(const Ethereum&) = delete;

  ::eth::BlockChain& BlockChain() { return *blockchain_; }
  ::eth::txpool::TxPool& TxPool() { return *txPool_; }
  std::shared_ptr<::eth::TypeMux> EventMux() const { return eventMux_; }
  const ::eth::ChainConfig& ChainConfig() const { return chainConfig_; }
  ::eth::db::KeyValueStore& ChainDb() { return *chainDb_; }
  const ::eth::ConsensusEngine& Engine() const { return *engine_; }
  std::shared_ptr<::eth::ethapi::Backend> ApiBackend() const { return apiBackend_; }
  std::shared_ptr<::eth::accounts::Manager> AccountManager() const { return accountManager_; }
  uint64_t NetworkId() const { return networkId_; }
  const ::eth::uint256& GasPrice() const { return gasPrice_; }
  // Etherbase: the configured address, else the first account; an error when there is none.
  ::eth::Result<::eth::Address> Etherbase();
  // IsMining is always false: blocks come from the consensus network.
  bool IsMining() const { return false; }

  // APIs: the library's API set over the API backend, with the clique entry when the chain
  // rules select clique.
  std::vector<::eth::rpc::API> APIs();

  // Stop tears the service down (database upgrade, chain store, peer handler, pool, event mux,
  // database) and releases the shutdown signal. Idempotent; always succeeds.
  ::eth::Status Stop();
  // WaitShutdown blocks until Stop has finished.
  void WaitShutdown();

 private:
  Ethereum();

  ::eth::ChainConfig chainConfig_;
  std::mutex shutdownMu_;
  std::condition_variable shutdownCv_;
  bool shutdown_ = false;
  std::function<void()> stopDbUpgrade_;
  std::unique_ptr<::eth::txpool::TxPool> txPool_;
  std::mutex poolMu_;
  std::unique_ptr<::eth::BlockChain> blockchain_;
  std::unique_ptr<ProtocolManager> protocolManager_;
  std::unique_ptr<::eth::db::KeyValueStore> chainDb_;
  std::shared_ptr<::eth::TypeMux> eventMux_;
  std::unique_ptr<::eth::ConsensusEngine> engine_;
  std::shared_ptr<::eth::accounts::Manager> accountManager_;
  std::shared_ptr<::eth::ethapi::Backend> apiBackend_;
  ::eth::uint256 gasPrice_;
  ::eth::Address etherbase_;
  uint64_t networkId_ = kDefaultNetworkId;
  std::shared_ptr<::eth::ethapi::PendingProvider> provider_;
  bool built_ = false;  // New finished; before that the shared event mux is not ours to stop
};

}  // namespace orvane::ethservice
