/*
 * Checks how chain rules are parsed from JSON, written back, turned into an EVM rule set for a
 * given height and time, and compared with a changed version of themselves. Parsing cases start
 * from JSON text, while the selection and compatibility cases mostly set the optional fields
 * directly. Each case builds its own configs, so the order in which they run does not matter. The
 * numbers sit on or next to activation points, because an upgrade is active from its own block or
 * time onwards.
 */
#include "ethlib/core/chain_config.h"

#include <gtest/gtest.h>

namespace eth {
namespace {

using vm::Fork;

TEST(ChainConfigTest, ParsesEveryKeyAndTreatsNullAsAbsent) {
  auto j = nlohmann::json::parse(R"({
    "chainId": 15, "homesteadBlock": 1, "daoForkBlock": 2, "daoForkSupport": true,
    "eip150Block": 3, "eip150Hash": "0x00000000000000000000000000000000000000000000000000000000000000aa",
    "eip155Block": 4, "eip158Block": 4, "metropolisBlock": 5, "constantinopleBlock": null,
    "ethash": {}, "clique": {"period": 15, "epoch": 30000}, "unknownKey": 1})");
  auto c = ChainConfig::FromJson(j);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->chainId, uint256(15));
  EXPECT_EQ(c->homesteadBlock, 1u);
  EXPECT_EQ(c->daoForkBlock, 2u);
  EXPECT_TRUE(c->daoForkSupport);
  // The hash text has its most significant byte first, so the final digits "aa" land in byte 31.
  EXPECT_EQ(c->eip150Hash[31], 0xaa);
  // The input spells this key "metropolisBlock"; the value still arrives in byzantiumBlock.
  EXPECT_EQ(c->byzantiumBlock, 5u);
  EXPECT_FALSE(c->constantinopleBlock);
  // An empty "ethash" object is enough to set the flag.
  EXPECT_TRUE(c->ethash);
  ASSERT_TRUE(c->clique);
  EXPECT_EQ(c->clique->period, 15u);
  EXPECT_EQ(c->clique->epoch, 30000u);
  // The JSON form reads back to the same rules.
  auto again = ChainConfig::FromJson(c->ToJson());
  ASSERT_TRUE(again);
  // Compares whole structs, so a field set above that ToJson dropped or FromJson misread would
  // show up here.
  EXPECT_EQ(*again, *c);
}

TEST(ChainConfigTest, ByzantiumBlockIsAnotherNameForMetropolis) {
  auto c = ChainConfig::FromJson(nlohmann::json::parse(R"({"byzantiumBlock": 7})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->byzantiumBlock, 7u);
  EXPECT_FALSE(c->IsByzantium(6));
  EXPECT_TRUE(c->IsByzantium(7));
}

TEST(ChainConfigTest, RejectsMistypedValues) {
  // Each text breaks one rule: a string for a number, a negative block, a number for a bool, a
  // one-byte hash, a mistyped nested field, and a top level that is not an object.
  for (const char* text : {R"({"homesteadBlock": "1"})", R"({"eip158Block": -1})",
                           R"({"daoForkSupport": 1})", R"({"eip150Hash": "0x12"})",
                           R"({"clique": {"period": "x"}})", R"([])"}) {
    EXPECT_FALSE(ChainConfig::FromJson(nlohmann::json::parse(text))) << text;
  }
}

TEST(ChainConfigTest, ForkAtPicksLatestActiveUpgrade) {
  ChainConfig c;
  c.homesteadBlock = 10;
  c.eip150Block = 20;
  c.eip158Block = 30;
  c.byzantiumBlock = 40;
  c.constantinopleBlock = 50;
  // Both upgrades share block 50, so the later one, Petersburg, has to win there.
  c.petersburgBlock = 50;
  struct Case {
    uint64_t n;
    Fork want;
  } cases[] = {{0, Fork::Frontier},  {9, Fork::Frontier},  {10, Fork::Homestead},
               {29, Fork::EIP150},   {30, Fork::EIP158},   {45, Fork::Byzantium},
               {50, Fork::Petersburg}};
  for (const auto& tc : cases) EXPECT_EQ(c.ForkAt(tc.n), tc.want) << tc.n;
  // With Petersburg absent, block 50 falls back to the other upgrade placed there.
  c.petersburgBlock.reset();
  EXPECT_EQ(c.ForkAt(50), Fork::Constantinople);
}

TEST(ChainConfigTest, TestForkNamesMapToRuleSets) {
  auto fix = ChainConfigForTestFork("ConstantinopleFix");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->ForkAt(0), Fork::Petersburg);
  auto eip158 = ChainConfigForTestFork("EIP158");
  ASSERT_TRUE(eip158);
  // EIP155 has no fork name of its own in the suite, so "EIP158" must switch it on too.
  EXPECT_TRUE(eip158->IsEIP155(0));
  EXPECT_FALSE(eip158->IsByzantium(0));
  EXPECT_FALSE(ChainConfigForTestFork("Prague"));
  for (const char* name : {"Istanbul", "Berlin", "London", "Paris", "Merge", "Shanghai", "Cancun"}) {
    auto c = ChainConfigForTestFork(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->ForkAt(0, 0), vm::ParseForkName(name)) << name;
  }
}

TEST(ChainConfigTest, LaterUpgradesByBlockAndByTime) {
  auto c = ChainConfig::FromJson(nlohmann::json::parse(R"({
    "chainId": 1, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0,
    "byzantiumBlock": 0, "constantinopleBlock": 0, "petersburgBlock": 0, "istanbulBlock": 10,
    "muirGlacierBlock": 10, "berlinBlock": 20, "londonBlock": 30, "mergeNetsplitBlock": 40,
    "terminalTotalDifficulty": "58750000000000000000000", "shanghaiTime": 1000,
    "cancunTime": 2000})"));
  ASSERT_TRUE(c) << c.error().message;
  // Times matter only after the merge rows: at time 999 block 40 is still Paris, and time 1000
  // starts Shanghai.
  struct Case {
    uint64_t n, time;
    Fork want;
  } cases[] = {{9, 0, Fork::Petersburg},  {10, 0, Fork::Istanbul},  {20, 0, Fork::Berlin},
               {30, 0, Fork::London},     {40, 0, Fork::Paris},     {40, 999, Fork::Paris},
               {41, 1000, Fork::Shanghai}, {42, 2000, Fork::Cancun}};
  for (const auto& tc : cases) EXPECT_EQ(c->ForkAt(tc.n, tc.time), tc.want) << tc.n << " " << tc.time;
  // The JSON form reads back to the same rules.
  auto again = ChainConfig::FromJson(c->ToJson());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  // A genesis without the later keys keeps the Petersburg rules forever.
  ChainConfig old = *c;
  old.istanbulBlock = old.muirGlacierBlock = old.berlinBlock = old.londonBlock = std::nullopt;
  old.mergeNetsplitBlock = old.shanghaiTime = old.cancunTime = std::nullopt;
  old.terminalTotalDifficulty.reset();
  EXPECT_EQ(old.ForkAt(1'000'000, 1'000'000'000), Fork::Petersburg);
  // A time-activated upgrade already passed cannot be moved.
  ChainConfig moved = *c;
  moved.shanghaiTime = 1500;
  // Head time 1200 lies past the stored 1000 but before the new 1500; being passed under one rule
  // set is enough to refuse.
  EXPECT_FALSE(c->CheckCompatible(moved, 50, 1200));
  EXPECT_TRUE(c->CheckCompatible(moved, 50, 900));
}

TEST(ChainConfigTest, CompatibilityOnlyFailsForPassedUpgrades) {
  ChainConfig stored;
  stored.homesteadBlock = 100;
  ChainConfig moved = stored;
  moved.homesteadBlock = 200;
  EXPECT_TRUE(stored.CheckCompatible(moved, 50));   // not reached yet: free to move
  EXPECT_FALSE(stored.CheckCompatible(moved, 150));  // already running Homestead rules
  ChainConfig added = stored;
  added.eip150Block = 120;
  // The stored rules have no EIP150 block at all, yet at head 130 the added block 120 would
  // already be active. At head 110 it is still ahead, so adding it is allowed.
  EXPECT_FALSE(stored.CheckCompatible(added, 130));  // new upgrade in the past
  EXPECT_TRUE(stored.CheckCompatible(added, 110));
}

}  // namespace
}  // namespace eth
