/*
 * Connects the node's concrete Ethereum service to the backend. NewBackend copies the two settings
 * the backend needs and passes a factory to NewBackendWith, which calls it with the block in
 * progress as provider; the adapter then forwards each call to the service.
 */
#include "ethereum/new_backend.h"

#include "eth/ethereum.h"

namespace orvane::ethereum {
namespace {

// ServiceAdapter presents the node's Ethereum service through the backend's seam.
class ServiceAdapter : public EthereumService {
 public:
  // The adapter shares ownership, so the chain reference it hands out stays valid as long as the
  // backend holds the adapter.
  explicit ServiceAdapter(std::shared_ptr<ethservice::Ethereum> e) : e_(std::move(e)) {}
  eth::BlockChain& BlockChain() override { return e_->BlockChain(); }
  std::shared_ptr<eth::TypeMux> EventMux() override { return e_->EventMux(); }
  const eth::ChainConfig& ChainConfig() const override { return e_->ChainConfig(); }
  std::vector<eth::rpc::API> APIs() override { return e_->APIs(); }
  eth::Status Stop() override { return e_->Stop(); }

 private:
  std::shared_ptr<ethservice::Ethereum> e_;
};

}  // namespace

eth::Result<std::shared_ptr<Backend>> NewBackend(eth::node::ServiceContext& ctx,
                                                 const ethservice::Config& config,
                                                 std::shared_ptr<rpcclient::HTTPClient> client) {
  BackendConfig bc;
  bc.networkId = config.networkId;
  bc.enablePreimageRecording = config.enablePreimageRecording;
  // Capturing ctx and config by reference works because NewBackendWith calls the factory before it
  // returns and does not keep it.
  return NewBackendWith(
      [&](std::shared_ptr<eth::ethapi::PendingProvider> provider)
          -> eth::Result<std::shared_ptr<EthereumService>> {
        auto e = ethservice::Ethereum::New(ctx, config, std::move(provider));
        if (!e) return std::unexpected(e.error());
        return std::make_shared<ServiceAdapter>(std::move(*e));
      },
      bc, std::move(client));
}

}  // namespace orvane::ethereum
