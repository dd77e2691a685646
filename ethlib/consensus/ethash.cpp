/*
 * Checks headers and uncles against the proof-of-work rules and pays block rewards, without
 * verifying a seal. A block's own header and its uncles go through the same verifyHeader, with a
 * flag that spares uncles the future-time check. From the merge on, difficulty is no longer
 * computed but must be zero. VerifyUncles reads ancestors from the chain, while the difficulty and
 * reward arithmetic is left to difficulty.cpp. The first broken rule ends the check, so the order
 * of the tests decides which error a caller sees.
 */
#include "ethlib/consensus/ethash.h"

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "ethlib/consensus/difficulty.h"
#include "ethlib/log/logger.h"

namespace eth::consensus {
namespace {

const Bytes kDaoForkExtra = ToBytes(std::string_view("dao-hard-fork"));
constexpr uint64_t kDaoForkExtraRange = 10;

std::string str(uint64_t v) { return std::to_string(v); }

// The blocks around the DAO fork carry a marker in their extra data that says which side of
// the split they are on.
Status verifyDaoExtra(const ChainConfig& config, const Header& header) {
  if (!config.daoForkBlock) return {};
  uint64_t fork = *config.daoForkBlock;
  // With a fork at block 100, blocks 100 to 109 are checked. The marker must be the whole extra
  // data, not just its beginning.
  if (header.number < fork || header.number >= fork + kDaoForkExtraRange) return {};
  bool marked = header.extra == kDaoForkExtra;
  if (config.daoForkSupport && !marked) return Err("bad DAO pro-fork extra-data");
  if (!config.daoForkSupport && marked) return Err("bad DAO anti-fork extra-data");
  return {};
}

// EIP-3675: from the merge on, blocks are proposed, not mined: no difficulty, no nonce, no uncles.
Status verifyMerged(const Header& header) {
  if (!header.difficulty.IsZero())
    return Err("invalid difficulty: have " + header.difficulty.ToDecimal() + ", want 0");
  if (header.nonce != BlockNonce()) return Err("invalid nonce: have " + header.nonce.Hex() + ", want 0");
  if (header.uncleHash != kEmptyUncleHash) return Err("invalid uncle hash: uncles after the merge");
  return {};
}

}  // namespace

Status FakeEthash::verifyHeader(const ChainConfig& config, const Header& header, const Header& parent,
                                bool uncle) const {
  if (header.extra.size() > kMaxExtraDataSize)
    return Err("extra-data too long: " + str(header.extra.size()) + " > " + str(kMaxExtraDataSize));
  if (!uncle) {
    uint64_t now = now_ ? now_
                        : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    if (header.time > now + kAllowedFutureBlockSeconds) return Err("block in the future");
  }
  // Checked before the difficulty, whose formulas subtract the parent's time as an unsigned value
  // and would wrap for an older header.
  if (header.time <= parent.time) return Err("timestamp older than parent");
  if (config.IsMerged(header.number)) {
    if (auto s = verifyMerged(header); !s) return s;
  } else if (uint256 want = consensus::CalcDifficulty(config, header.time, parent);
             header.difficulty != want) {
    return Err("invalid difficulty: have " + header.difficulty.ToDecimal() + ", want " + want.ToDecimal());
  }
  if (auto s = VerifyHeaderByRules(parent, header, config.HeaderRulesAt(header.number, header.time)); !s)
    return s;
  if (header.number != parent.number + 1) return Err("invalid block number");
  return verifyDaoExtra(config, header);
}

Status FakeEthash::VerifyHeader(const ChainHeaderReader& chain, const Header& header, const Header& parent,
                                bool /*seal: accepted in fake mode*/) const {
  return verifyHeader(chain.Config(), header, parent, false);
}

Status FakeEthash::VerifyUncles(const ChainHeaderReader& chain, const Block& block) const {
  const auto& uncles = block.Uncles();
  if (uncles.size() > kMaxUncles) return Err("too many uncles");
  if (uncles.empty()) return {};
  if (chain.Config().IsMerged(block.Number())) return Err("uncles not allowed after the merge");
  // The last seven generations and the uncles they already included.
  std::map<Hash, Header> ancestors;
  std::set<Hash> seen;
  Hash parentHash = block.ParentHash();
  uint64_t number = block.Number();
  // An uncle's parent must be among these blocks but not the direct parent, so an uncle of block
  // 100 can have number 94 to 99. The walk ends early at genesis or at an ancestor the chain does
  // not return.
  for (int i = 0; i < 7 && number > 0; ++i) {
    auto ancestor = chain.GetBlock(parentHash, number - 1);
    if (!ancestor) break;
    ancestors[ancestor->Hash()] = ancestor->Header();
    for (const auto& u : ancestor->Uncles()) seen.insert(u.Hash());
    parentHash = ancestor->ParentHash();
    --number;
  }
  // The block itself is added too, so it cannot be named as its own uncle.
  ancestors[block.Hash()] = block.Header();
  seen.insert(block.Hash());
  for (const auto& uncle : uncles) {
    Hash h = uncle.Hash();
    if (seen.count(h)) return Err("duplicate uncle");
    // Recorded at once, so an uncle listed twice in this block is caught the second time.
    seen.insert(h);
    if (ancestors.count(h)) return Err("uncle is ancestor");
    auto parent = ancestors.find(uncle.parentHash);
    // A header with the same parent as the block is its sibling, too recent to be an uncle.
    if (parent == ancestors.end() || uncle.parentHash == block.ParentHash())
      return Err("uncle's parent is not ancestor");
    if (auto s = verifyHeader(chain.Config(), uncle, parent->second, true); !s) return s;
  }
  return {};
}

uint256 FakeEthash::CalcDifficulty(const ChainHeaderReader& chain, uint64_t time, const Header& parent) const {
  // The namespace is needed because the member of the same name hides the free function.
  return consensus::CalcDifficulty(chain.Config(), time, parent);
}

void FakeEthash::Finalize(const ChainHeaderReader& chain, const Header& header, state::StateDB& state,
                          const std::vector<Header>& uncles) const {
  AccumulateRewards(chain.Config(), state, header, uncles);
}

std::unique_ptr<ConsensusEngine> NewFakeEthash() {
  log::Warn("Ethash used in fake mode");
  return std::make_unique<FakeEthash>();
}

}  // namespace eth::consensus
