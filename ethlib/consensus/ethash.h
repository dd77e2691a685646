#pragma once
// The proof-of-work engine in fake mode: every header rule of the main-net engine is checked,
// but seals are accepted without verification, since blocks here come from the consensus network
// rather than from miners.

#include <memory>

#include "ethlib/core/consensus_engine.h"

namespace eth::consensus {

inline constexpr uint64_t kMaxExtraDataSize = 32;
inline constexpr uint64_t kAllowedFutureBlockSeconds = 15;
inline constexpr uint64_t kMinGasLimit = 5000;
inline constexpr uint64_t kGasLimitBoundDivisor = 1024;
inline constexpr uint64_t kMaxUncles = 2;
inline constexpr uint64_t kMaxGasLimit = 0x7fffffffffffffffull;  // 2^63 - 1

class FakeEthash : public ConsensusEngine {
 public:
  // nowSeconds replaces the wall clock for the future-block rule (0: the real clock).
  explicit FakeEthash(uint64_t nowSeconds = 0) : now_(nowSeconds) {}

  Address Author(const Header& header) const override { return header.coinbase; }
  Status VerifyHeader(const ChainHeaderReader& chain, const Header& header, const Header& parent,
                      bool seal) const override;
  Status VerifyUncles(const ChainHeaderReader& chain, const Block& block) const override;
  uint256 CalcDifficulty(const ChainHeaderReader& chain, uint64_t time, const Header& parent) const override;
  void Finalize(const ChainHeaderReader& chain, const Header& header, state::StateDB& state,
                const std::vector<Header>& uncles) const override;

 private:
  Status verifyHeader(const ChainConfig& config, const Header& header, const Header& parent, bool uncle) const;
  uint64_t now_;
};

// NewFakeEthash is the engine the node runs with; it says so in the log.
std::unique_ptr<ConsensusEngine> NewFakeEthash();

}  // namespace eth::consensus
