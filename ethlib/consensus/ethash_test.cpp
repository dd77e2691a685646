/*
 * Runs FakeEthash::VerifyHeader across the London fork and the merge on a small chain config.
 * parentAt makes a parent, childOf derives a child header from it, and a case may then edit one
 * field and name the exact error expected; an empty text means the header must be accepted. No
 * blocks are stored, since VerifyHeader gets header and parent as arguments and takes the rules
 * from the chain's config.
 */
#include "ethlib/consensus/ethash.h"

#include <gtest/gtest.h>

#include <functional>

#include "ethlib/consensus/difficulty.h"
#include "ethlib/core/types/fee_market.h"

namespace eth::consensus {
namespace {

// The engine looks only at the rules here; the headers under test are passed in.
class RulesOnly : public ChainHeaderReader {
 public:
  explicit RulesOnly(ChainConfig c) : config_(std::move(c)) {}
  const ChainConfig& Config() const override { return config_; }
  std::optional<Header> GetHeader(const Hash&, uint64_t) const override { return std::nullopt; }
  std::optional<Block> GetBlock(const Hash&, uint64_t) const override { return std::nullopt; }

 private:
  ChainConfig config_;
};

// A chain on proof of work until block 10, London from block 5, merged from block 10.
ChainConfig transitions() {
  ChainConfig c = *ChainConfigForTestFork("Istanbul");
  c.berlinBlock = 5;
  c.londonBlock = 5;
  c.mergeNetsplitBlock = 10;
  return c;
}

// Gas used stays at zero, so the next base fee falls by an eighth: 1000000000 becomes 875000000,
// as one case expects.
Header parentAt(uint64_t number, std::optional<uint256> baseFee) {
  Header p;
  p.number = number;
  p.time = 1000;
  p.gasLimit = 10'000'000;
  p.difficulty = kMinimumDifficulty;
  p.uncleHash = kEmptyUncleHash;
  p.baseFee = baseFee;
  return p;
}

Header childOf(const Header& parent, const ChainConfig& c) {
  Header h;
  h.parentHash = parent.Hash();
  h.number = parent.number + 1;
  // Twelve seconds makes the adjustment 1 - 12 / 9 = 0, so before the merge the difficulty stays
  // at the parent's 131072.
  h.time = parent.time + 12;
  // Keeping the parent's limit is valid except at the London fork block, where it is compared with
  // twice the parent's.
  h.gasLimit = parent.gasLimit;
  h.uncleHash = kEmptyUncleHash;
  h.difficulty = CalcDifficulty(c, h.time, parent);
  if (c.IsLondon(h.number)) h.baseFee = CalcBaseFee(parent);
  return h;
}

TEST(FakeEthashRules, ForkBlocksAndTheMerge) {
  const ChainConfig c = transitions();
  const RulesOnly chain(c);
  // The fixed clock is far past the header time of 1012, so the future-block rule plays no part in
  // these cases.
  const FakeEthash engine(1'000'000);
  const Header preLondon = parentAt(3, std::nullopt);
  const Header lastPreLondon = parentAt(4, std::nullopt);
  const Header london = parentAt(7, uint256(kInitialBaseFee));
  const Header lastPow = parentAt(9, uint256(kInitialBaseFee));
  struct Case {
    const char* name;
    Header parent;
    std::function<void(Header&)> edit;
    std::string error;  // empty: accepted
  };
  // Parents 3, 4, 7 and 9 give children 4, 5, 8 and 10: before London, its first block, after it,
  // and the first merged one. The 19530 in the gas limit error is 20000000 / 1024 - 1, rounded
  // down.
  const std::vector<Case> cases = {
      {"before London", preLondon, [](Header&) {}, ""},
      {"before London, with a base fee", preLondon, [](Header& h) { h.baseFee = uint256(1); },
       "header has unexpected baseFee"},
      {"London fork block doubles the limit and starts at the initial fee", lastPreLondon,
       [](Header& h) { h.gasLimit *= 2; }, ""},
      {"London fork block keeping the old limit", lastPreLondon, [](Header&) {},
       "invalid gas limit: have 10000000, want 20000000 += 19530"},
      {"London, wrong base fee", london, [](Header& h) { h.baseFee = uint256(7); },
       "invalid baseFee: have 7, want 875000000, parentBaseFee 1000000000, parentGasUsed 0"},
      {"first merged block", lastPow, [](Header&) {}, ""},
      {"merged, with difficulty", lastPow, [](Header& h) { h.difficulty = uint256(1); },
       "invalid difficulty: have 1, want 0"},
      {"merged, with a nonce", lastPow, [](Header& h) { h.nonce[7] = 1; },
       "invalid nonce: have 0000000000000001, want 0"},
      {"merged, with uncles", lastPow, [](Header& h) { h.uncleHash = Hash(); },
       "invalid uncle hash: uncles after the merge"},
      {"proof of work, wrong difficulty", london, [](Header& h) { h.difficulty = uint256(); },
       "invalid difficulty: have 0, want 131072"},
  };
  for (const auto& tc : cases) {
    Header h = childOf(tc.parent, c);
    tc.edit(h);
    auto s = engine.VerifyHeader(chain, h, tc.parent, false);
    if (tc.error.empty()) {
      EXPECT_TRUE(s) << tc.name << ": " << s.error().message;
    } else {
      ASSERT_FALSE(s) << tc.name;
      EXPECT_EQ(s.error().message, tc.error) << tc.name;
    }
  }
}

}  // namespace
}  // namespace eth::consensus
