#pragma once
// Proof-of-work difficulty and block rewards as the main-net rule sets define them.

#include <vector>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/header.h"
#include "ethlib/state/statedb.h"

namespace eth::consensus {

inline constexpr uint64_t kMinimumDifficulty = 131072;

// CalcDifficulty is the difficulty of the child of parent made at time, under the rules active
// at the child's height: Frontier, Homestead (EIP-2), Byzantium (EIP-100 counts the parent's
// uncles, EIP-649 delays the ice age by 3 million blocks), Constantinople (EIP-1234: 5 million),
// Muir Glacier (EIP-2384: 9 million), London (EIP-3554: 9.7 million), Arrow Glacier (EIP-4345:
// 10.7 million), Gray Glacier (EIP-5133: 11.4 million); zero once the chain has merged
// (EIP-3675).
uint256 CalcDifficulty(const ChainConfig& config, uint64_t time, const Header& parent);
uint256 CalcDifficultyFrontier(uint64_t time, const Header& parent);
uint256 CalcDifficultyHomestead(uint64_t time, const Header& parent);
uint256 CalcDifficultyByzantium(uint64_t time, const Header& parent, uint64_t bombDelay);

// BlockReward is the base reward at height: 5 ether, 3 from Byzantium, 2 from Constantinople.
uint256 BlockReward(const ChainConfig& config, uint64_t number);

// AccumulateRewards pays the block's beneficiary its reward plus 1/32 of it per uncle, and each
// uncle's beneficiary (8 + uncle number - block number)/8 of it. Merged blocks earn nothing
// (EIP-3675).
void AccumulateRewards(const ChainConfig& config, state::StateDB& state, const Header& header,
                       const std::vector<Header>& uncles);

}  // namespace eth::consensus
