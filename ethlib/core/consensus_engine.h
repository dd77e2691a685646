#pragma once
// The seam between the chain store and a consensus engine: the chain store asks the engine to
// check headers and uncles and to finalise a block's state (rewards); engines live in the
// consensus layer above this one.

#include <optional>
#include <vector>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/block.h"
#include "ethlib/state/statedb.h"

namespace eth {

// ChainHeaderReader is the part of the chain an engine may look at.
class ChainHeaderReader {
 public:
  virtual ~ChainHeaderReader() = default;
  virtual const ChainConfig& Config() const = 0;
  virtual std::optional<Header> GetHeader(const Hash& hash, uint64_t number) const = 0;
  // The block with its uncles, for the uncle rules.
  virtual std::optional<Block> GetBlock(const Hash& hash, uint64_t number) const = 0;
};

class ConsensusEngine {
 public:
  virtual ~ConsensusEngine() = default;
  // Author: who is paid for the block.
  virtual Address Author(const Header& header) const = 0;
  // VerifyHeader checks header against its parent; seal asks for the proof-of-work check too.
  virtual Status VerifyHeader(const ChainHeaderReader& chain, const Header& header, const Header& parent,
                              bool seal) const = 0;
  // VerifyUncles checks the block's uncles against the chain.
  virtual Status VerifyUncles(const ChainHeaderReader& chain, const Block& block) const = 0;
  virtual uint256 CalcDifficulty(const ChainHeaderReader& chain, uint64_t time, const Header& parent) const = 0;
  // Finalize credits the block and uncle rewards to state.
  virtual void Finalize(const ChainHeaderReader& chain, const Header& header, state::StateDB& state,
                        const std::vector<Header>& uncles) const = 0;
};

}  // namespace eth
