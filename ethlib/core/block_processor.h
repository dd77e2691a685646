#pragma once
// Re-execution of a block on its parent state: the beacon root (Cancun), every transaction in
// order, the withdrawals (Shanghai), then the engine's finalisation (block and uncle rewards).

#include <vector>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/consensus_engine.h"
#include "ethlib/core/types/block.h"
#include "ethlib/state/statedb.h"
#include "ethlib/vm/evm.h"

namespace eth {

struct ProcessResult {
  Receipts receipts;
  std::vector<Log> logs;
  uint64_t usedGas = 0;
};

class StateProcessor {
 public:
  // chain and engine must outlive the processor.
  StateProcessor(const ChainHeaderReader& chain, const ConsensusEngine& engine)
      : chain_(chain), engine_(engine) {}

  // Process applies block's transactions to state (the parent's state) and finalises it. A
  // transaction that cannot be applied makes the block invalid:
  // "could not apply tx %d [%x]: %v".
  Result<ProcessResult> Process(const Block& block, state::StateDB& state, vm::GetHashFunc getHash,
                                const vm::Config& cfg) const;

 private:
  const ChainHeaderReader& chain_;
  const ConsensusEngine& engine_;
};

}  // namespace eth
