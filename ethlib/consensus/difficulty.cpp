/*
 * Computes the difficulty a proof-of-work block must have, from its parent and its time, and the
 * payments to its miner and uncles. CalcDifficulty picks the formula for the child's height; the
 * formulas share adjust for the time-based part and bomb for the part that grows with height.
 * Nothing is kept between calls, and only AccumulateRewards writes, to the StateDB it is given.
 */
#include "ethlib/consensus/difficulty.h"

namespace eth::consensus {
namespace {

const uint256 kMin = kMinimumDifficulty;

// parent + parent/2048 * adjustment, where adjustment may be negative; floored at the minimum.
uint256 adjust(const uint256& parentDiff, int64_t adjustment) {
  uint256 step = parentDiff / 2048;
  // The formulas below go no lower than -99, and 99/2048 of the parent is less than the parent, so
  // the unsigned subtraction cannot wrap.
  uint256 diff = adjustment >= 0 ? parentDiff + step * uint64_t(adjustment)
                                 : parentDiff - step * uint64_t(-adjustment);
  return diff < kMin ? kMin : diff;
}

// The exponential "ice age" term for a (possibly delayed) block number.
uint256 bomb(uint64_t number) {
  uint64_t period = number / 100000;
  // Block 300000 is period 3 and gives 2^1 = 2. Below block 200000 there is no term, and the cap
  // of 255 keeps the shift within 256 bits.
  if (period > 1) return uint256(1) << unsigned(std::min<uint64_t>(period - 2, 255));
  return {};
}

}  // namespace

uint256 CalcDifficultyFrontier(uint64_t time, const Header& parent) {
  int64_t adj = time - parent.time < 13 ? 1 : -1;
  return adjust(parent.difficulty, adj) + bomb(parent.number + 1);
}

uint256 CalcDifficultyHomestead(uint64_t time, const Header& parent) {
  // max(1 - (time - parentTime) / 10, -99)
  uint64_t elapsed = time - parent.time;
  // A gap of 25 seconds gives 1 - 2 = -1; from 1000 seconds on the result stays at -99.
  int64_t adj = elapsed / 10 >= 100 ? -99 : 1 - int64_t(elapsed / 10);
  return adjust(parent.difficulty, adj) + bomb(parent.number + 1);
}

uint256 CalcDifficultyByzantium(uint64_t time, const Header& parent, uint64_t bombDelay) {
  // max((2 if the parent has uncles else 1) - (time - parentTime) / 9, -99)
  int64_t base = parent.uncleHash == kEmptyUncleHash ? 1 : 2;
  uint64_t elapsed = time - parent.time;
  // Even with base 2 the value reaches -99 at elapsed / 9 = 101, so the shortcut at 200 changes no
  // result.
  int64_t adj = elapsed / 9 >= 200 ? -99 : std::max<int64_t>(base - int64_t(elapsed / 9), -99);
  uint256 diff = adjust(parent.difficulty, adj);
  // The bomb runs as if the chain were bombDelay blocks shorter.
  uint64_t child = parent.number + 1;
  // Without the comparison the unsigned subtraction would wrap for blocks below the delay.
  return diff + (child > bombDelay ? bomb(child - bombDelay) : uint256());
}

uint256 CalcDifficulty(const ChainConfig& config, uint64_t time, const Header& parent) {
  uint64_t next = parent.number + 1;
  // Newest first: older forks stay active at later heights, so testing London earlier would hide
  // Arrow and Gray Glacier.
  if (config.IsMerged(next)) return {};
  if (config.IsGrayGlacier(next)) return CalcDifficultyByzantium(time, parent, 11400000);
  if (config.IsArrowGlacier(next)) return CalcDifficultyByzantium(time, parent, 10700000);
  if (config.IsLondon(next)) return CalcDifficultyByzantium(time, parent, 9700000);
  if (config.IsMuirGlacier(next)) return CalcDifficultyByzantium(time, parent, 9000000);
  if (config.IsConstantinople(next)) return CalcDifficultyByzantium(time, parent, 5000000);
  if (config.IsByzantium(next)) return CalcDifficultyByzantium(time, parent, 3000000);
  if (config.IsHomestead(next)) return CalcDifficultyHomestead(time, parent);
  return CalcDifficultyFrontier(time, parent);
}

uint256 BlockReward(const ChainConfig& config, uint64_t number) {
  const uint256 ether = uint256(1000000000000000000ull);
  if (config.IsConstantinople(number)) return ether * 2;
  if (config.IsByzantium(number)) return ether * 3;
  return ether * 5;
}

void AccumulateRewards(const ChainConfig& config, state::StateDB& state, const Header& header,
                       const std::vector<Header>& uncles) {
  if (config.IsMerged(header.number)) return;  // EIP-3675: the beacon chain pays validators
  uint256 reward = BlockReward(config, header.number);
  uint256 total = reward;
  for (const auto& uncle : uncles) {
    // Adding 8 before subtracting keeps the unsigned value from wrapping for an uncle up to eight
    // blocks back; uncle 11 in block 12 earns 7/8.
    uint256 r = (uint256(uncle.number) + 8 - header.number) * reward / 8;
    state.AddBalance(uncle.coinbase, r);
    total += reward / 32;
  }
  state.AddBalance(header.coinbase, total);
}

}  // namespace eth::consensus
