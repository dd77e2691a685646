#pragma once
// OrvaneApplication: the state machine the consensus engine drives over the Vantor protocol.
// Each consensus block runs through the backend's block in progress (begin_block stamps its
// time, deliver_tx applies, end_block rewards, commit seals and stores it); check_tx admits
// candidates against the last committed state; query runs one JSON-RPC call in-process.
//
// The application keeps no lock, logger or per-block state of its own: it must be called one
// operation at a time, which the Vantor servers guarantee.

#include <functional>
#include <memory>
#include <string>

#include "ethereum/backend.h"
#include "ethlib/common/error.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/rpc/client.h"
#include "ethlib/state/statedb.h"
#include "types/strategy.h"
#include "vantor/types/application.h"
#include "vantor/types/preparer.h"

namespace orvane::app {

using CurrentStateFn = std::function<eth::Result<std::unique_ptr<eth::state::StateDB>>()>;

class OrvaneApplication : public ::types::Application, public ::types::Preparer {
 public:
  OrvaneApplication(std::shared_ptr<ethereum::Backend> backend, CurrentStateFn currentState,
                    std::shared_ptr<eth::rpc::Client> rpcClient,
                    std::shared_ptr<::types::Strategy> strategy)
      : backend(std::move(backend)), currentState(std::move(currentState)),
        rpcClient(std::move(rpcClient)), strategy(std::move(strategy)) {}

  // The Application operations.
  ::types::ResponseInfo Info() override;
  std::string SetOption(const std::string& key, const std::string& value) override;
  void InitChain(const ::types::Validators& validators) override;
  void BeginBlock(eth::BytesView hash, const ::types::Header* header) override;
  ::types::Result CheckTx(eth::BytesView tx) override;
  ::types::Result DeliverTx(eth::BytesView tx) override;
  ::types::ResponseEndBlock EndBlock(uint64_t height) override;
  ::types::Result Commit() override;
  ::types::ResponseQuery Query(const ::types::RequestQuery& req) override;

  // Prepare: for a transaction read ahead of its turn (check_tx or deliver_tx), recovering
  // its sender, which the operation then finds remembered.
  std::function<void()> Prepare(const ::types::Request& req) override;

  // Strategy hooks; each has a fixed default when no strategy is given.
  eth::Address Receiver() const;
  void SetValidators(const std::vector<::types::Validator>& validators) const;
  ::types::ResponseEndBlock GetUpdatedValidators() const;
  void CollectTx(const eth::Transaction& tx) const;

  // validateTx: the admission checks of a decoded transaction; reads only.
  ::types::Result validateTx(const eth::Transaction& tx) const;

 private:
  std::shared_ptr<ethereum::Backend> backend;
  CurrentStateFn currentState;
  std::shared_ptr<eth::rpc::Client> rpcClient;
  std::shared_ptr<::types::Strategy> strategy;
};

// decodeTx reads one transaction in its binary form (a legacy RLP list, or a type byte and
// its RLP list) from the front of bytes; what follows it is never read.
eth::Result<eth::Transaction> decodeTx(eth::BytesView bytes);

struct NewApplicationResult {
  std::shared_ptr<OrvaneApplication> app;  // set even when err is
  eth::Status err;
};

// NewOrvaneApplication binds the application to the backend's chain store and prepares the first
// block in progress with the receiver as beneficiary; a failed preparation is returned in err.
NewApplicationResult NewOrvaneApplication(std::shared_ptr<ethereum::Backend> backend,
                                          std::shared_ptr<eth::rpc::Client> client,
                                          std::shared_ptr<::types::Strategy> strategy);

}  // namespace orvane::app
