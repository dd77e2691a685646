#pragma once
// Block validation around re-execution: the body against the header before running it, and the
// resulting state against the header after. The chain store holds one Validator and lets its
// owner replace it.

#include <cstdint>

#include "ethlib/common/error.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/consensus_engine.h"
#include "ethlib/core/types/block.h"
#include "ethlib/state/statedb.h"

namespace eth {

class BlockChain;

class Validator {
 public:
  virtual ~Validator() = default;
  // ValidateBody checks what can be checked before execution: uncles, the uncle hash, the
  // transactions root, the withdrawals and their root (Shanghai) and the blob gas used (Cancun).
  virtual Status ValidateBody(const Block& block) const = 0;
  // ValidateState checks the result of executing block on its parent state.
  virtual Status ValidateState(const Block& block, state::StateDB& state, const Receipts& receipts,
                               uint64_t usedGas) const = 0;
};

// BlockValidator is the default: the header's commitments must match what execution produced
// (gas used, bloom, receipts root, state root).
class BlockValidator : public Validator {
 public:
  // chain and engine must outlive the validator.
  BlockValidator(const BlockChain& chain, const ConsensusEngine& engine)
      : chain_(chain), engine_(engine) {}
  Status ValidateBody(const Block& block) const override;
  Status ValidateState(const Block& block, state::StateDB& state, const Receipts& receipts,
                       uint64_t usedGas) const override;

 private:
  Status validateWithdrawals(const Block& block, bool shanghai) const;
  Status validateBlobGas(const Block& block) const;

  const BlockChain& chain_;
  const ConsensusEngine& engine_;
};

}  // namespace eth
