/*
 * Checks the difficulty and reward formulas against JSON conformance vectors read from disk and
 * against small hand-worked cases. The vectors run through CalcDifficulty, so the choice of rule
 * set is covered as well as the arithmetic. The bomb cases hold the time adjustment at zero to
 * isolate the delay, and the balance tests call AccumulateRewards on a fresh StateDB and read the
 * result back.
 */
#include "ethlib/consensus/difficulty.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ethlib/core/genesis.h"

namespace eth::consensus {
namespace {

// A nullopt leaves that fork unscheduled, so allFrom(0, nullopt, nullopt) stays on Homestead at
// any height.
ChainConfig allFrom(std::optional<uint64_t> homestead, std::optional<uint64_t> byzantium,
                    std::optional<uint64_t> constantinople) {
  ChainConfig c;
  c.homesteadBlock = homestead;
  c.byzantiumBlock = byzantium;
  c.constantinopleBlock = constantinople;
  return c;
}

uint256 num(const nlohmann::json& v) {
  auto r = uint256::FromString(v.get<std::string>());
  EXPECT_TRUE(r) << v;
  // A bad number fails the test but yields zero, so the remaining vectors still run.
  return r ? *r : uint256();
}

// The conformance vectors: for each file, the rules it assumes.
TEST(Difficulty, ConformanceVectors) {
  struct File {
    const char* name;
    ChainConfig config;
  };
  const File files[] = {
      {"difficultyFrontier.json", allFrom(std::nullopt, std::nullopt, std::nullopt)},
      {"difficultyHomestead.json", allFrom(0, std::nullopt, std::nullopt)},
      {"difficultyByzantium.json", allFrom(0, 0, std::nullopt)},
      {"difficultyConstantinople.json", allFrom(0, 0, 0)},
      {"difficultyMainNetwork.json", MainnetChainConfig()},
  };
  for (const auto& f : files) {
    std::ifstream in(std::string(ORVANE_TESTDATA) + "/ethereum-tests/BasicTests/" + f.name);
    ASSERT_TRUE(in) << f.name;
    auto tests = nlohmann::json::parse(in);
    size_t passed = 0;
    for (const auto& [name, t] : tests.items()) {
      Header parent;
      parent.time = num(t["parentTimestamp"]).Low64();
      parent.difficulty = num(t["parentDifficulty"]);
      // The vectors give the child's number, whereas CalcDifficulty takes the parent and adds one.
      parent.number = num(t["currentBlockNumber"]).Low64() - 1;
      if (t.contains("parentUncles")) parent.uncleHash = *Hash::FromHex(t["parentUncles"].get<std::string>());
      else parent.uncleHash = kEmptyUncleHash;
      uint256 got = CalcDifficulty(f.config, num(t["currentTimestamp"]).Low64(), parent);
      EXPECT_EQ(got, num(t["currentDifficulty"])) << f.name << " " << name;
      passed += got == num(t["currentDifficulty"]);
    }
    // Catches a file that parses but holds no cases, which would otherwise pass without a single
    // comparison.
    EXPECT_GT(passed, 0u) << f.name;
  }
}

// Each later rule set moves the ice age further back: with a parent whose time gap leaves the
// difficulty unadjusted, what remains above the parent's difficulty is the bomb term alone,
// 2^(periods of 100000 blocks since the delay - 2).
TEST(Difficulty, BombDelaysByRuleSet) {
  ChainConfig constantinople = allFrom(0, 0, 0);
  // The configs build on one another, so the older forks stay active and only a newest-first
  // choice finds the right delay.
  ChainConfig muir = constantinople;
  muir.istanbulBlock = muir.muirGlacierBlock = 0;
  ChainConfig london = muir;
  london.berlinBlock = london.londonBlock = 0;
  ChainConfig arrow = london;
  arrow.arrowGlacierBlock = 0;
  ChainConfig gray = arrow;
  gray.grayGlacierBlock = 0;
  ChainConfig merged = gray;
  merged.terminalTotalDifficulty = uint256();
  struct Case {
    const char* name;
    const ChainConfig& config;
    uint64_t child;
    uint64_t bomb;  // 0: none
  };
  // The entries of 2 sit 300000 blocks past their delay: period 3, 2^(3 - 2). At 13,000,000 Gray
  // Glacier counts 1,600,000 blocks, period 16, 2^14. At 10,500,000 London's delay would leave
  // 800,000 blocks and a term of 64, while Arrow Glacier's delay is not yet used up.
  const Case cases[] = {
      {"Constantinople 5M", constantinople, 5'300'000, 2},
      {"Muir Glacier 9M", muir, 9'300'000, 2},
      {"Muir Glacier before its delay", muir, 5'300'000, 0},
      {"London 9.7M", london, 10'000'000, 2},
      {"Arrow Glacier 10.7M", arrow, 11'000'000, 2},
      {"Arrow Glacier, London's delay would give more", arrow, 10'500'000, 0},
      {"Gray Glacier 11.4M", gray, 11'700'000, 2},
      {"Gray Glacier at 13M", gray, 13'000'000, uint64_t(1) << 14},
  };
  for (const auto& c : cases) {
    Header parent;
    parent.number = c.child - 1;
    parent.time = 1000;
    // Far above the 131072 minimum, so the floor cannot mask the bomb term.
    parent.difficulty = uint256(1) << 40;
    parent.uncleHash = kEmptyUncleHash;
    // An 9-second gap: max(1 - 9/9, -99) = 0, no adjustment.
    EXPECT_EQ(CalcDifficulty(c.config, 1009, parent), parent.difficulty + uint256(c.bomb)) << c.name;
  }
  Header parent;
  parent.number = 20'000'000;
  parent.difficulty = uint256(1) << 40;
  EXPECT_EQ(CalcDifficulty(merged, 1, parent), uint256()) << "merged: no difficulty";
}

TEST(Rewards, NoneAfterTheMerge) {
  ChainConfig c = allFrom(0, 0, 0);
  // A terminal total difficulty of zero makes the chain count as merged; without it block 12 would
  // pay 2 ether under these forks.
  c.terminalTotalDifficulty = uint256();
  state::StateDB st;
  Header h;
  h.number = 12;
  h.coinbase = Address::FromView(Bytes{1});
  AccumulateRewards(c, st, h, {});
  EXPECT_EQ(st.GetBalance(h.coinbase), uint256());
}

TEST(Rewards, PerRuleSetAndUncles) {
  ChainConfig c = allFrom(0, 10, 20);
  const uint256 ether = uint256(1000000000000000000ull);
  EXPECT_EQ(BlockReward(c, 9), ether * 5);
  EXPECT_EQ(BlockReward(c, 10), ether * 3);
  EXPECT_EQ(BlockReward(c, 20), ether * 2);

  state::StateDB st;
  Header h;
  // Block 12 lies between the forks at 10 and 20, so the base reward is 3 ether. Uncles 11 and 5
  // earn (11 + 8 - 12)/8 = 7/8 and (5 + 8 - 12)/8 = 1/8 of it.
  h.number = 12;
  h.coinbase = Address::FromView(Bytes{1});
  Header u1, u2;
  u1.number = 11;
  u1.coinbase = Address::FromView(Bytes{2});
  u2.number = 5;
  u2.coinbase = Address::FromView(Bytes{3});
  AccumulateRewards(c, st, h, {u1, u2});
  EXPECT_EQ(st.GetBalance(h.coinbase), ether * 3 + ether * 3 / 32 * 2);
  EXPECT_EQ(st.GetBalance(u1.coinbase), ether * 3 * 7 / 8);
  EXPECT_EQ(st.GetBalance(u2.coinbase), ether * 3 * 1 / 8);
}

}  // namespace
}  // namespace eth::consensus
