#pragma once
// The fee market's block-level arithmetic, in one place:
//   EIP-1559 (London)  the base fee of a block from its parent: it moves by at most 1/8 per
//                      block towards keeping blocks half full, starting at 1 gwei in the first
//                      London block;
//   EIP-4844 (Cancun)  the excess blob gas carried from block to block and the blob base fee
//                      derived from it.

#include <cstdint>

#include "ethlib/common/uint256.h"
#include "ethlib/core/types/header.h"

namespace eth {

inline constexpr uint64_t kBaseFeeChangeDenominator = 8;
inline constexpr uint64_t kElasticityMultiplier = 2;
inline constexpr uint64_t kInitialBaseFee = 1'000'000'000;

// CalcBaseFee is the base fee of the block after parent, which must be a London block. A parent
// without a base fee precedes the fork, so its child is the first London block and gets
// kInitialBaseFee.
uint256 CalcBaseFee(const Header& parent);

// Three blobs of 2^17 gas (kBlobGasPerBlob) as the target, six at most.
inline constexpr uint64_t kTargetBlobGasPerBlock = 3 * (1 << 17);
inline constexpr uint64_t kMaxBlobGasPerBlock = 6 * (1 << 17);
inline constexpr uint64_t kMinBlobBaseFee = 1;
inline constexpr uint64_t kBlobBaseFeeUpdateFraction = 3338477;

// CalcExcessBlobGas is the excess blob gas of the block after parent: the parent's excess plus
// its blob gas used, less the per-block target, floored at zero (a parent before Cancun counts
// as zero for both).
uint64_t CalcExcessBlobGas(const Header& parent);

// CalcBlobFee is the blob base fee at the given excess blob gas:
// FakeExponential(kMinBlobBaseFee, excessBlobGas, kBlobBaseFeeUpdateFraction), saturated at
// 2^256 − 1.
uint256 CalcBlobFee(uint64_t excessBlobGas);

// FakeExponential approximates factor × e^(numerator / denominator) in integers, as EIP-4844
// defines it. denominator must be non-zero.
uint256 FakeExponential(uint64_t factor, uint64_t numerator, uint64_t denominator);

}  // namespace eth
