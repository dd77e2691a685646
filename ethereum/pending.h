#pragma once
// The block in progress: the one Ethereum block being built between two commits, with its state,
// applied transactions, receipts and logs, the gas used and the gas still available. Every
// consensus block becomes exactly one Ethereum block through it: a header time update, one
// deliverTx per transaction, the reward step, then commit (seal, insert as head, start the next).
//
// JSON-RPC handlers read the "pending" block at any time, so every operation that reads or
// replaces the record holds mtx; commit holds it from the state commit to the installation of the
// next record, so a reader sees the old block in progress or the new one, never half of each.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/gas_pool.h"
#include "ethlib/core/types/block.h"
#include "ethlib/ethapi/backend.h"
#include "ethlib/state/statedb.h"
#include "types/strategy.h"

namespace orvane::ethereum {

// work is one block in progress; a reset replaces it whole.
struct work {
  eth::Header header;
  eth::Block parent;  // the head when the record was made
  std::unique_ptr<eth::state::StateDB> state;
  int64_t txIndex = 0;
  eth::Transactions transactions;
  eth::Receipts receipts;
  std::vector<eth::Log> allLogs;
  uint64_t totalUsedGas = 0;
  eth::GasPool gp;
};

// newBlockHeader: number, parent hash, gas limit (from the parent, towards the target) and
// beneficiary of the block after prev; time and difficulty come with the header time update.
// From London the block also carries its base fee, derived from prev; the first London block
// starts from twice the parent's gas limit, as the fee market's elasticity doubles it.
eth::Header newBlockHeader(const eth::ChainConfig& config, const eth::Address& receiver,
                           const eth::Block& prev);

// applyTimeRules sets the header fields of the rule sets keyed by block time, for the header's
// time: an empty withdrawals root (Shanghai), zero blob gas, the excess blob gas carried from
// parent and a zero parent beacon block root (Cancun); an earlier time clears them. After the
// merge the difficulty is zero and the mix digest, which the EVM reads as PREVRANDAO, is the
// Keccak-256 of the parent hash: different in every block and the same on every replay.
void applyTimeRules(const eth::ChainConfig& config, const eth::Header& parent, eth::Header& header);

inline constexpr const char* kErrNoBlockInProgress = "no block in progress";

// pending guards the block in progress. Methods take mtx themselves except resetWork, which
// runs with the caller holding it.
class pending : public eth::ethapi::PendingProvider {
 public:
  // deliverTx applies tx. An invalid transaction changes nothing (the library's execution
  // leaves state and gas pool as they were) and is not added.
  eth::Status deliverTx(const eth::BlockChain& chain, bool recordPreimages, const eth::Transaction& tx);
  // accumulateRewards credits the engine's block reward to the beneficiary (the strategy is not
  // consulted; after the merge there is none) and records the gas used in the header.
  eth::Status accumulateRewards(const eth::BlockChain& chain, const types::Strategy* strategy);
  // commit seals the block, inserts it as the new head and installs the next block in progress
  // on top of it; it returns the new block's hash. On failure the old record stays installed.
  eth::Result<eth::Hash> commit(eth::BlockChain& chain, const eth::Address& receiver);
  // resetWork builds a fresh record on the chain's current head without installing it.
  eth::Result<std::unique_ptr<work>> resetWork(const eth::BlockChain& chain, const eth::Address& receiver);
  // resetAndInstall holds mtx around resetWork and the installation; a failed reset leaves no
  // block in progress.
  eth::Status resetAndInstall(const eth::BlockChain& chain, const eth::Address& receiver);
  // updateHeaderWithTimeInfo stamps the time, recomputes the difficulty with the chain's engine
  // (the rule its header check applies; zero after the merge), sets the fields of the rule sets
  // that start at that time, runs the beacon-root system call of a Cancun block (the one
  // change to the state before its first transaction) and empties the lists with room for
  // numTxs entries.
  eth::Status updateHeaderWithTimeInfo(const eth::BlockChain& chain, uint64_t time, uint64_t numTxs);
  // Pending: the block so far and a copy of its state. Before the first reset, the head block
  // and its state (when a chain is known) stand in.
  std::pair<eth::Block, std::unique_ptr<eth::state::StateDB>> Pending() override;

  // gasLeft reads the gas pool without the lock: only the application reads it, and its calls
  // never overlap the operations that change the record.
  uint64_t gasLeft() const;
  // setChain names the chain that answers Pending before the first reset.
  void setChain(const eth::BlockChain* chain);
  // hasWork reports whether a block in progress is installed.
  bool hasWork();

 private:
  std::mutex mtx;
  std::unique_ptr<work> work_;
  const eth::BlockChain* chain_ = nullptr;
};

}  // namespace orvane::ethereum
