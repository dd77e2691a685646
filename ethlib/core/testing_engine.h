#pragma once
// TestEngine: a consensus engine for the chain store's own tests and benchmarks, which cannot use
// the engines of the layer above.

#include "ethlib/core/consensus_engine.h"

namespace eth {

// A minimal engine: fixed difficulty, so a longer chain is a heavier one, and a fixed reward.
class TestEngine : public ConsensusEngine {
 public:
  Address Author(const Header& h) const override { return h.coinbase; }
  Status VerifyHeader(const ChainHeaderReader&, const Header& h, const Header& parent,
                      bool) const override {
    if (h.number != parent.number + 1) return Err("invalid block number");
    if (h.time <= parent.time) return Err("timestamp older than parent");
    if (h.gasUsed > h.gasLimit) return Err("invalid gasUsed");
    return {};
  }
  Status VerifyUncles(const ChainHeaderReader&, const Block& b) const override {
    return b.Uncles().empty() ? Status{} : Err("uncles not allowed");
  }
  uint256 CalcDifficulty(const ChainHeaderReader&, uint64_t, const Header&) const override {
    return 1000;
  }
  void Finalize(const ChainHeaderReader&, const Header& h, state::StateDB& s,
                const std::vector<Header>&) const override {
    s.AddBalance(h.coinbase, 7);
  }
};

}  // namespace eth
