#include "ethlib/consensus/difficulty.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ethlib/core/genesis.h"

namespace eth::consensus {
namespace {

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
      parent.number = num(t["currentBlockNumber"]).Low64() - 1;
      if (t.contains("parentUncles")) parent.uncleHash = *Hash::FromHex(t["parentUncles"].get<std::string>());
      else parent.uncleHash = kEmptyUncleHash;
      uint256 got = CalcDifficulty(f.config, num(t["currentTimestamp"]).Low64(), parent);
      EXPECT_EQ(got, num(t["currentDifficulty"])) << f.name << " " << name;
      passed += got == num(t["currentDifficulty"]);
    }
    EXPECT_GT(passed, 0u) << f.name;
  }
}

TEST(Rewards, PerRuleSetAndUncles) {
  ChainConfig c = allFrom(0, 10, 20);
  const uint256 ether = uint256(1000000000000000000ull);
  EXPECT_EQ(BlockReward(c, 9), ether * 5);
  EXPECT_EQ(BlockReward(c, 10), ether * 3);
  EXPECT_EQ(BlockReward(c, 20), ether * 2);

  state::StateDB st;
  Header h;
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
