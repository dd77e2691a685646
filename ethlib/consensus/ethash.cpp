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
  if (header.number < fork || header.number >= fork + kDaoForkExtraRange) return {};
  bool marked = header.extra == kDaoForkExtra;
  if (config.daoForkSupport && !marked) return Err("bad DAO pro-fork extra-data");
  if (!config.daoForkSupport && marked) return Err("bad DAO anti-fork extra-data");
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
  if (header.time <= parent.time) return Err("timestamp older than parent");
  uint256 want = consensus::CalcDifficulty(config, header.time, parent);
  if (header.difficulty != want)
    return Err("invalid difficulty: have " + header.difficulty.ToDecimal() + ", want " + want.ToDecimal());
  if (header.gasLimit > kMaxGasLimit)
    return Err("invalid gasLimit: have " + str(header.gasLimit) + ", max " + str(kMaxGasLimit));
  if (header.gasUsed > header.gasLimit)
    return Err("invalid gasUsed: have " + str(header.gasUsed) + ", gasLimit " + str(header.gasLimit));
  uint64_t diff = header.gasLimit > parent.gasLimit ? header.gasLimit - parent.gasLimit
                                                    : parent.gasLimit - header.gasLimit;
  uint64_t limit = parent.gasLimit / kGasLimitBoundDivisor;
  if (diff >= limit || header.gasLimit < kMinGasLimit)
    return Err("invalid gas limit: have " + str(header.gasLimit) + ", want " + str(parent.gasLimit) + " += " +
               str(limit ? limit - 1 : 0));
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
  // The last seven generations and the uncles they already included.
  std::map<Hash, Header> ancestors;
  std::set<Hash> seen;
  Hash parentHash = block.ParentHash();
  uint64_t number = block.Number();
  for (int i = 0; i < 7 && number > 0; ++i) {
    auto ancestor = chain.GetBlock(parentHash, number - 1);
    if (!ancestor) break;
    ancestors[ancestor->Hash()] = ancestor->Header();
    for (const auto& u : ancestor->Uncles()) seen.insert(u.Hash());
    parentHash = ancestor->ParentHash();
    --number;
  }
  ancestors[block.Hash()] = block.Header();
  seen.insert(block.Hash());
  for (const auto& uncle : uncles) {
    Hash h = uncle.Hash();
    if (seen.count(h)) return Err("duplicate uncle");
    seen.insert(h);
    if (ancestors.count(h)) return Err("uncle is ancestor");
    auto parent = ancestors.find(uncle.parentHash);
    if (parent == ancestors.end() || uncle.parentHash == block.ParentHash())
      return Err("uncle's parent is not ancestor");
    if (auto s = verifyHeader(chain.Config(), uncle, parent->second, true); !s) return s;
  }
  return {};
}

uint256 FakeEthash::CalcDifficulty(const ChainHeaderReader& chain, uint64_t time, const Header& parent) const {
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
