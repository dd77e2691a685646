/*
 * Builds each Ethereum block in a single record. resetWork derives header, state and gas pool from
 * the chain head, the time update completes the header, deliverTx executes and collects
 * transactions, accumulateRewards finalizes the state, and commit seals, inserts and starts over.
 * The order matters because execution reads the header and the state root has to cover every
 * earlier change to the state. A refused transaction or a failed commit leaves the record
 * installed, while a failed resetAndInstall drops it.
 */
#include "ethereum/pending.h"

#include "ethlib/core/gas_limit.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/system_calls.h"
#include "ethlib/core/types/fee_market.h"
#include "ethlib/log/logger.h"

namespace orvane::ethereum {

eth::Header newBlockHeader(const eth::ChainConfig& config, const eth::Address& receiver,
                           const eth::Block& prev) {
  eth::Header h;
  h.number = prev.Number() + 1;
  h.parentHash = prev.Hash();
  h.coinbase = receiver;
  const bool london = config.IsLondon(h.number);
  uint64_t parentLimit = prev.GasLimit();
  // A parent without a base fee marks the first London block: a parent limit of 8000000 enters the
  // calculation as 16000000. The division keeps the product from overflowing; a limit above that
  // bound is used undoubled.
  if (london && !prev.BaseFee() && parentLimit <= UINT64_MAX / eth::kElasticityMultiplier)
    parentLimit *= eth::kElasticityMultiplier;
  h.gasLimit = eth::CalcGasLimit(parentLimit, prev.GasUsed());
  if (london) h.baseFee = eth::CalcBaseFee(prev.Header());
  return h;
}

// Runs twice per block, first with the parent's time and then with the consensus time. Each
// optional field is therefore assigned in both cases, so that a second run can also clear what the
// first one set.
void applyTimeRules(const eth::ChainConfig& config, const eth::Header& parent, eth::Header& header) {
  const bool shanghai = config.IsShanghai(header.number, header.time);
  const bool cancun = config.IsCancun(header.number, header.time);
  header.withdrawalsRoot = shanghai ? std::optional(eth::kEmptyRootHash) : std::nullopt;
  header.blobGasUsed = cancun ? std::optional<uint64_t>(0) : std::nullopt;
  header.excessBlobGas = cancun ? std::optional(eth::CalcExcessBlobGas(parent)) : std::nullopt;
  header.parentBeaconRoot = cancun ? std::optional(eth::Hash()) : std::nullopt;
  if (config.IsMerged(header.number)) {
    header.difficulty = eth::uint256();
    header.mixDigest = eth::Keccak256(header.parentHash.View());
  }
}

namespace {

// sealBlock: the block the record holds so far, with the empty withdrawal list its header
// commits to from Shanghai on.
eth::Block sealBlock(const work& w) {
  // No list and an empty list are different things: the list is present exactly when the header
  // carries a withdrawals root.
  std::optional<eth::Withdrawals> withdrawals;
  if (w.header.withdrawalsRoot) withdrawals = eth::Withdrawals{};
  return eth::NewBlock(w.header, w.transactions, {}, w.receipts, std::move(withdrawals));
}

}  // namespace

eth::Result<std::unique_ptr<work>> pending::resetWork(const eth::BlockChain& chain,
                                                      const eth::Address& receiver) {
  // The head is read once, so the state and the header always belong to the same block.
  eth::Block head = chain.CurrentBlock();
  auto state = chain.StateAt(head.Root());
  if (!state) return std::unexpected(state.error());
  auto w = std::make_unique<work>();
  w->header = newBlockHeader(chain.Config(), receiver, head);
  // Until the consensus time arrives the parent's stands in, so that a pending query already
  // sees a block shaped by the rules in force.
  w->header.time = head.Time();
  applyTimeRules(chain.Config(), head.Header(), w->header);
  // Zero marks the time as not yet given. The fields set from the parent's time stay until the
  // time update computes them again.
  w->header.time = 0;
  // The head is moved away only now, because the header and the rules above still read it.
  w->parent = std::move(head);
  w->state = std::move(*state);
  // The pool starts with the block's whole gas limit, and each applied transaction draws from it.
  w->gp.AddGas(w->header.gasLimit);
  return w;
}

eth::Status pending::resetAndInstall(const eth::BlockChain& chain, const eth::Address& receiver) {
  std::lock_guard lock(mtx);
  chain_ = &chain;
  auto w = resetWork(chain, receiver);
  // After a failure the old record goes too, so later operations report kErrNoBlockInProgress
  // instead of building on an outdated head.
  work_ = w ? std::move(*w) : nullptr;
  if (!w) return std::unexpected(w.error());
  return {};
}

// Belongs before the first deliverTx of a record: it empties the lists but leaves the transaction
// index, the used gas, the gas pool and the state's earlier changes as they are.
eth::Status pending::updateHeaderWithTimeInfo(const eth::BlockChain& chain, uint64_t time,
                                              uint64_t numTxs) {
  std::lock_guard lock(mtx);
  if (!work_) return eth::Err(kErrNoBlockInProgress);
  work& w = *work_;
  w.header.time = time;
  // The engine's value comes first because applyTimeRules replaces it with zero after the merge.
  w.header.difficulty = chain.Engine().CalcDifficulty(chain, time, w.parent.Header());
  applyTimeRules(chain.Config(), w.parent.Header(), w.header);
  // The system call needs the final time and the parent beacon root, so it follows both.
  eth::ProcessBeaconBlockRoot(chain.Config(), w.header, *w.state, chain.GetHashFunc(w.header));
  w.transactions = {};
  w.receipts = {};
  w.allLogs = {};
  w.transactions.reserve(numTxs);
  w.receipts.reserve(numTxs);
  w.allLogs.reserve(numTxs);
  return {};
}

eth::Status pending::deliverTx(const eth::BlockChain& chain, bool recordPreimages,
                               const eth::Transaction& tx) {
  std::lock_guard lock(mtx);
  if (!work_) return eth::Err(kErrNoBlockInProgress);
  work& w = *work_;
  const eth::Hash txHash = tx.Hash();
  // Logs are filed under the transaction hash, which is how GetLogs finds them below. The block
  // hash is still zero because the block is not sealed yet.
  w.state->Prepare(txHash, eth::Hash{}, unsigned(w.txIndex));
  eth::vm::Config cfg;
  cfg.recordPreimages = recordPreimages;
  auto receipt = eth::ApplyTransaction(chain.Config(), chain.GetHashFunc(w.header), std::nullopt,
                                       w.gp, *w.state, w.header, tx, w.totalUsedGas, cfg);
  if (!receipt) {
    eth::log::Info("DeliverTx error", "err", receipt.error());
    return std::unexpected(receipt.error());
  }
  const auto& logs = w.state->GetLogs(txHash);
  // The index advances only after success. If the first transaction is refused, the next valid one
  // still gets index 0.
  w.txIndex++;
  w.transactions.push_back(std::make_shared<const eth::Transaction>(tx));
  w.allLogs.insert(w.allLogs.end(), logs.begin(), logs.end());
  w.receipts.push_back(std::move(*receipt));
  return {};
}

eth::Status pending::accumulateRewards(const eth::BlockChain& chain, const types::Strategy*) {
  std::lock_guard lock(mtx);
  if (!work_) return eth::Err(kErrNoBlockInProgress);
  // The engine's own reward rule, with no uncles (and nothing after the merge): the credit a
  // replay of the block applies too, so both arrive at the header's state root.
  chain.Engine().Finalize(chain, work_->header, *work_->state, {});
  // Sealing copies this header, so the gas has to be recorded before commit: two plain transfers
  // give 42000.
  work_->header.gasUsed = work_->totalUsedGas;
  return {};
}

eth::Result<eth::Hash> pending::commit(eth::BlockChain& chain, const eth::Address& receiver) {
  std::lock_guard lock(mtx);
  if (!work_) return eth::Err(kErrNoBlockInProgress);
  work& w = *work_;
  // From EIP-158 on, accounts left empty are deleted, which changes the root; the flag has to
  // match the rules of this block number.
  auto root = w.state->Commit(chain.Config().IsEIP158(w.header.number));
  if (!root) return std::unexpected(root.error());
  if (const auto& err = w.state->DatabaseError()) return std::unexpected(*err);
  // The root is part of the header and so of the block hash, which is why it is set before
  // sealing.
  w.header.root = *root;
  eth::Block block = sealBlock(w);
  const eth::Hash hash = block.Hash();
  eth::log::Info("Committing block", "stateHash", *root, "blockHash", hash);
  // The block was executed here transaction by transaction; the chain store takes it with that
  // state and those receipts instead of running it a second time.
  if (auto s = chain.InsertExecutedBlock(block, w.receipts); !s) {
    eth::log::Info("Error inserting ethereum block in chain", "err", s.error());
    return std::unexpected(s.error());
  }
  // The new record reads the current head, so it has to follow the insertion. resetAndInstall
  // would lock mtx a second time, which a std::mutex does not allow.
  auto next = resetWork(chain, receiver);
  if (!next) return std::unexpected(next.error());
  work_ = std::move(*next);
  return hash;
}

std::pair<eth::Block, std::unique_ptr<eth::state::StateDB>> pending::Pending() {
  std::lock_guard lock(mtx);
  if (work_) {
    // The copy lets the caller read, or even change, the state after mtx is released without
    // affecting the block in progress.
    return {sealBlock(*work_), work_->state->Copy()};
  }
  if (chain_) {
    eth::Block head = chain_->CurrentBlock();
    if (auto st = chain_->StateAt(head.Root())) return {std::move(head), std::move(*st)};
  }
  // Reached with neither record nor chain, or when the head's state cannot be opened; the caller
  // still gets a non-null state.
  return {eth::Block(), std::make_unique<eth::state::StateDB>()};
}

uint64_t pending::gasLeft() const { return work_ ? work_->gp.Gas() : 0; }

// The chain is borrowed, not owned, so it has to outlive the queries that Pending answers from it.
void pending::setChain(const eth::BlockChain* chain) {
  std::lock_guard lock(mtx);
  chain_ = chain;
}

bool pending::hasWork() {
  std::lock_guard lock(mtx);
  return work_ != nullptr;
}

}  // namespace orvane::ethereum
