/*
 * Wires the Ethereum service, its chain and the block in progress into one object, then hands the
 * application's block operations to pending_ along with that chain. ResetWork has to succeed once
 * before the other block operations, which fail without a record; after that a successful Commit
 * installs the next record itself. Start and Stop run one forwarding thread beside this and reach
 * it through the subscription and the quit flag.
 */
#include "ethereum/backend.h"

#include "ethereum/net_rpc_service.h"
#include "ethereum/null_block_processor.h"
#include "ethlib/core/chain_events.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/ethapi/apis.h"
#include "ethlib/log/logger.h"

namespace orvane::ethereum {

eth::Result<std::shared_ptr<Backend>> NewBackendWith(const ServiceFactory& factory, BackendConfig config,
                                                     std::shared_ptr<rpcclient::HTTPClient> client) {
  // The holder exists before the service, which takes it as its provider; the chain can be set
  // only once the service is built.
  auto holder = std::make_shared<pending>();
  auto service = factory(holder);
  if (!service) return std::unexpected(service.error());
  eth::BlockChain& chain = (*service)->BlockChain();
  holder->setChain(&chain);
  if (auto mux = (*service)->EventMux()) (void)mux->Post(eth::ChainHeadEvent{chain.CurrentBlock()});
  chain.SetValidator(std::make_shared<NullBlockProcessor>());
  // The constructor is private and out of reach for std::make_shared; this function may call it as
  // a friend.
  std::shared_ptr<Backend> b(new Backend());
  b->config_ = config;
  b->ethereum_ = std::move(*service);
  b->pending_ = std::move(holder);
  b->client_ = std::move(client);
  return b;
}

// Destroying a joinable std::thread terminates the program, so a running forwarder is stopped and
// joined first.
Backend::~Backend() {
  if (forwarder_.joinable()) (void)Stop();
}

eth::Status Backend::UpdateHeaderWithTimeInfo(const ::types::Header* header) {
  if (!header) return eth::Err("consensus header missing: block time unknown");
  return pending_->updateHeaderWithTimeInfo(ethereum_->BlockChain(), header->time(), header->num_txs());
}

eth::Status Backend::DeliverTx(const eth::Transaction& tx) {
  return pending_->deliverTx(ethereum_->BlockChain(), config_.enablePreimageRecording, tx);
}

eth::Status Backend::AccumulateRewards(const ::types::Strategy* strategy) {
  return pending_->accumulateRewards(ethereum_->BlockChain(), strategy);
}

eth::Result<eth::Hash> Backend::Commit(const eth::Address& receiver) {
  return pending_->commit(ethereum_->BlockChain(), receiver);
}

eth::Status Backend::ResetWork(const eth::Address& receiver) {
  return pending_->resetAndInstall(ethereum_->BlockChain(), receiver);
}

std::vector<eth::rpc::API> Backend::APIs() {
  std::vector<eth::rpc::API> out;
  // Mining work can be served under "eth" too, so it is recognised by type as well as by
  // namespace. A "net" entry keeps its place and visibility and changes only its service.
  for (auto api : ethereum_->APIs()) {
    if (api.ns == "net") {
      api.service = NewNetRPCService(config_.networkId);
    } else if (api.ns == "miner" ||
               std::dynamic_pointer_cast<eth::ethapi::MiningWorkService>(api.service)) {
      continue;
    }
    out.push_back(std::move(api));
  }
  return out;
}

eth::Status Backend::Start() {
  if (forwarder_.joinable()) return {};
  // Subscribing here, before the task runs, means no transaction admitted from now on is missed
  // and Stop always finds the subscription it has to close.
  if (auto mux = ethereum_->EventMux()) txSub_ = mux->Subscribe<eth::TxPreEvent>();
  forwarder_ = std::thread([this] { txBroadcastLoop(); });
  return {};
}

eth::Status Backend::Stop() {
  {
    // With the flag set under quitMu_, a thread that checks it under the same mutex cannot miss
    // the wake-up between check and wait.
    std::lock_guard lock(quitMu_);
    quit_ = true;
  }
  quitCv_.notify_all();
  if (txSub_) txSub_->Unsubscribe();
  // The service stops only after the forwarder has ended, since the forwarder's subscription
  // belongs to the service's event mux.
  if (forwarder_.joinable()) forwarder_.join();
  return ethereum_->Stop();
}

}  // namespace orvane::ethereum
