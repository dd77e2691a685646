/*
 * Carries a consensus block through the backend, which holds the block in progress between calls:
 * BeginBlock stamps it, DeliverTx adds one transaction, EndBlock adds the rewards and Commit seals
 * it. The optional strategy names the beneficiary, reports validator changes and sees each
 * accepted transaction. Without one, the hooks at the end fall back to the zero address, no diffs
 * and no action.
 */
#include "app/app.h"

#include "ethlib/log/logger.h"

namespace orvane::app {

NewApplicationResult NewOrvaneApplication(std::shared_ptr<ethereum::Backend> backend,
                                          std::shared_ptr<eth::rpc::Client> client,
                                          std::shared_ptr<::types::Strategy> strategy) {
  // The state function below keeps only this raw pointer, so the chain must live as long as the
  // application, which holds the backend for that reason too.
  eth::BlockChain* chain = &backend->Ethereum().BlockChain();
  // State is asked for on each call rather than once, so readers follow the head as blocks are
  // committed.
  auto app = std::make_shared<OrvaneApplication>(
      backend, [chain] { return chain->State(); }, std::move(client), std::move(strategy));
  // Needs the application first, because Receiver consults its strategy; backend was copied above,
  // not moved, so it is still usable here.
  eth::Status err = backend->ResetWork(app->Receiver());
  return {std::move(app), std::move(err)};
}

::types::ResponseInfo OrvaneApplication::Info() {
  eth::log::Info("Info");
  eth::Block head = backend->Ethereum().BlockChain().CurrentBlock();
  ::types::ResponseInfo info;
  info.set_data("VantorEthereum");
  info.set_version("");
  // A chain holding only its genesis block reports height 0 and no application hash.
  if (head.Number() != 0) {
    info.set_last_block_height(head.Number());
    // This is the block hash, the same value Commit returned for that block, not the state root.
    info.set_last_block_app_hash(std::string(head.Hash().begin(), head.Hash().end()));
  }
  return info;
}

std::string OrvaneApplication::SetOption(const std::string&, const std::string&) { return ""; }

void OrvaneApplication::InitChain(const ::types::Validators& validators) {
  eth::log::Info("InitChain");
  SetValidators(std::vector<::types::Validator>(validators.begin(), validators.end()));
}

void OrvaneApplication::BeginBlock(eth::BytesView, const ::types::Header* header) {
  eth::log::Info("BeginBlock");
  // There is no result to carry a failure, so it is only logged.
  if (auto st = backend->UpdateHeaderWithTimeInfo(header); !st)
    eth::log::Warn("BeginBlock error", "err", st.error());
}

::types::Result OrvaneApplication::DeliverTx(eth::BytesView bytes) {
  auto tx = decodeTx(bytes);
  if (!tx) return ::types::ErrEncodingError.AppendLog(tx.error().message);
  eth::log::Info("Got DeliverTx", "tx", *tx);
  if (auto st = backend->DeliverTx(*tx); !st) {
    eth::log::Warn("DeliverTx error", "err", st.error());
    return ::types::ErrInternalError.AppendLog(st.error().message);
  }
  // Reached only when the backend took the transaction, so the strategy does not see refused ones.
  CollectTx(*tx);
  return ::types::ResultOK;
}

::types::ResponseEndBlock OrvaneApplication::EndBlock(uint64_t) {
  eth::log::Info("EndBlock");
  // The pointer is null without a strategy. An error here does not hold back the validator diffs.
  if (auto st = backend->AccumulateRewards(strategy.get()); !st)
    eth::log::Warn("EndBlock error", "err", st.error());
  return GetUpdatedValidators();
}

::types::Result OrvaneApplication::Commit() {
  eth::log::Info("Commit");
  // The receiver passed here is for the next block; the one being sealed got its beneficiary when
  // it was prepared.
  auto hash = backend->Commit(Receiver());
  if (!hash) {
    eth::log::Warn("Error getting latest ethereum state", "err", hash.error());
    return ::types::ErrInternalError.AppendLog(hash.error().message);
  }
  return ::types::NewResultOK(eth::Bytes(hash->begin(), hash->end()), "");
}

eth::Address OrvaneApplication::Receiver() const {
  return strategy ? strategy->Receiver() : eth::Address{};
}

void OrvaneApplication::SetValidators(const std::vector<::types::Validator>& validators) const {
  if (strategy) strategy->SetValidators(validators);
}

::types::ResponseEndBlock OrvaneApplication::GetUpdatedValidators() const {
  ::types::ResponseEndBlock res;
  if (strategy) {
    for (auto& v : strategy->GetUpdatedValidators()) *res.add_diffs() = std::move(v);
  }
  return res;
}

void OrvaneApplication::CollectTx(const eth::Transaction& tx) const {
  if (strategy) strategy->CollectTx(tx);
}

}  // namespace orvane::app
