/*
 * Checks the gas price oracle and the parameter clamps that feed it, then how startup errors map
 * to a rewind block. The oracle tests build a real chain in memory from lists of gas prices, one
 * list per block, and compare the suggestion with a value worked out by hand. A second fixture
 * reruns the same setup under London rules, where tips and base fees have to be told apart.
 */
#include "eth/gasprice.h"

#include <gtest/gtest.h>

#include "eth/chain_setup.h"
#include "ethlib/consensus/ethash.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/types/fee_market.h"
#include "ethlib/db/memory_database.h"

namespace orvane::ethservice {
namespace {

using eth::uint256;

TEST(OracleParams, ClampsAsTheServiceConfiguresThem) {
  struct Case {
    int blocks, percentile;
    std::optional<uint256> def;
    int wantCheck, wantEmpty, wantMax, wantPercentile;
    uint256 wantDefault;
  };
  // Each row gives the configured blocks, percentile and default price, then the expected results;
  // 7 is the gas price used when no default is set. For 3 blocks, integer division allows 1 empty
  // block and the read limit is 15. Zero or negative blocks become 1, which leaves room for no
  // empty block and a limit of 5.
  const Case cases[] = {
      {10, 50, std::nullopt, 10, 5, 50, 50, 7},
      {0, 150, std::nullopt, 1, 0, 5, 100, 7},
      {-3, -1, uint256(99), 1, 0, 5, 0, 99},
      {3, 60, uint256(1), 3, 1, 15, 60, 1},
  };
  for (const auto& c : cases) {
    auto p = MakeOracleParams({c.blocks, c.percentile, c.def}, 7);
    EXPECT_EQ(p.checkBlocks, c.wantCheck) << c.blocks;
    EXPECT_EQ(p.maxEmpty, c.wantEmpty) << c.blocks;
    EXPECT_EQ(p.maxBlocks, c.wantMax) << c.blocks;
    EXPECT_EQ(p.percentile, c.wantPercentile) << c.percentile;
    EXPECT_EQ(p.defaultPrice, c.wantDefault);
  }
}

class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = *eth::PrivateKey::FromHex("45a15f97d1ff29b5e0a60b3af00aa72e02dadfce63894ac0ee3ff8872aefeaab");
    sender_ = *eth::PrivateKeyToAddress(key_);
    eth::Genesis g;
    eth::ChainConfig c = Rules();
    c.chainId = uint256(1);
    g.config = c;
    g.gasLimit = 8'000'000;
    g.difficulty = 0x20000;
    g.alloc[sender_].balance = uint256(1'000'000'000'000'000'000ull);
    g.baseFee = genesisBaseFee_;
    genesis_ = *g.Commit(db_);
    chain_ = *eth::BlockChain::New(db_, c, engine_);
  }
  // Virtual so that a derived fixture can change the fork rules. SetUp calls it after
  // construction, when the override is already in effect.
  virtual eth::ChainConfig Rules() const { return eth::DefaultChainConfig(); }

  // Extend adds a block per price list (an empty list is an empty block).
  void Extend(const std::vector<std::vector<uint64_t>>& blocks) {
    // Blocks go in one at a time because each is built on the one before it, which must already be
    // in the chain. The nonce counter belongs to the fixture, so a second call carries on where
    // the first one ended.
    eth::Block parent = chain_->CurrentBlock();
    for (const auto& prices : blocks) {
      eth::BlockSpec spec;
      eth::Address to;
      to[0] = 9;
      for (uint64_t p : prices) {
        spec.txs.push_back(std::make_shared<const eth::Transaction>(
            *eth::SignTx(eth::NewTransaction(nonce_++, to, 1, 21000, p, {}), eth::Signer::EIP155(1), key_)));
      }
      eth::Block b = *eth::MakeBlock(*chain_, parent, spec);
      ASSERT_TRUE(chain_->InsertChain(std::span<const eth::Block>(&b, 1)));
      parent = b;
    }
  }

  std::optional<uint256> genesisBaseFee_;  // London chains open their fee market in block 0
  // Declared ahead of chain_, as is the engine, so both are destroyed after the chain built on
  // them.
  eth::db::MemoryDatabase db_;
  eth::consensus::FakeEthash engine_;
  eth::PrivateKey key_;
  eth::Address sender_;
  eth::Block genesis_;
  std::unique_ptr<eth::BlockChain> chain_;
  uint64_t nonce_ = 0;
};

// Sorted, the prices are 10, 20 and 40. Percentile 50 takes index (3 - 1) * 50 / 100 = 1, so 20,
// and percentile 100 takes index 2, so 40. With a single block to check, the oracle reads just the
// newest one and also answers 40.
TEST_F(OracleTest, PercentileOfEachBlocksLowestPrice) {
  Extend({{30, 10}, {20}, {50, 40}});  // lowest per block: 10, 20, 40
  Oracle median(*chain_, MakeOracleParams({3, 50, std::nullopt}, 1));
  EXPECT_EQ(median.SuggestPrice(), uint256(20));
  Oracle top(*chain_, MakeOracleParams({3, 100, std::nullopt}, 1));
  EXPECT_EQ(top.SuggestPrice(), uint256(40));
  Oracle recent(*chain_, MakeOracleParams({1, 50, std::nullopt}, 1));
  EXPECT_EQ(recent.SuggestPrice(), uint256(40));
}

// With the head at block 0 the read loop never runs and the default stands. The same oracle is
// then asked again: the new block changes the head hash, so the remembered 77 is dropped, and 600
// gwei is cut to the cap of 500.
TEST_F(OracleTest, EmptyChainAnswersTheDefaultAndPricesAreCapped) {
  Oracle oracle(*chain_, MakeOracleParams({10, 50, std::nullopt}, 77));
  EXPECT_EQ(oracle.SuggestPrice(), uint256(77));
  Extend({{600'000'000'000ull}});
  EXPECT_EQ(oracle.SuggestPrice(), kMaxGasPrice);
}

TEST_F(OracleTest, EmptyBlocksBeyondTheToleranceMakeItLookFurtherBack) {
  Extend({{15}, {}, {}, {}});
  // Two blocks wanted, one empty tolerated: the oracle reads back past the empty ones to 15.
  Oracle oracle(*chain_, MakeOracleParams({2, 50, std::nullopt}, 99));
  // Block 4 uses up the one tolerated empty block, and blocks 3 and 2 add to the read count alone.
  // Block 1 supplies the price, which makes two counted blocks, after four reads out of the ten
  // allowed.
  EXPECT_EQ(oracle.SuggestPrice(), uint256(15));
}

// From London on the oracle reads the tips above each block's base fee, and the gas price it
// suggests is the tip plus the head's base fee.
class LondonOracleTest : public OracleTest {
 protected:
  eth::ChainConfig Rules() const override { return *eth::ChainConfigForTestFork("London"); }
  void SetUp() override {
    // Must be set before the base SetUp, which copies it into the genesis.
    genesisBaseFee_ = uint256(eth::kInitialBaseFee);
    OracleTest::SetUp();
  }
};

TEST_F(LondonOracleTest, TipsAboveTheBaseFee) {
  constexpr uint64_t kGwei = 1'000'000'000;
  Extend({{3 * kGwei, 2 * kGwei}, {5 * kGwei}});
  const eth::Block head = chain_->CurrentBlock();
  ASSERT_TRUE(head.BaseFee());
  // Block 0 opens the fee market at the initial base fee; block 1 follows from it.
  const uint256 base1 = *chain_->GetBlockByNumber(1)->BaseFee();
  EXPECT_EQ(base1, eth::CalcBaseFee(chain_->GetBlockByNumber(0)->Header()));
  EXPECT_EQ(*chain_->GetBlockByNumber(0)->BaseFee(), uint256(eth::kInitialBaseFee));
  // Lowest tips: block 1 pays 2 gwei against its base fee, block 2 5 gwei against its own.
  const uint256 tip1 = uint256(2 * kGwei) - base1;
  // The head is block 2, so its base fee is the one that block's transaction was charged against.
  const uint256 tip2 = uint256(5 * kGwei) - *head.BaseFee();
  Oracle median(*chain_, MakeOracleParams({2, 0, std::nullopt}, 1));
  EXPECT_EQ(median.SuggestTipCap(), tip1);
  // The tip comes from block 1 but the base fee added is the head's, since a suggestion looks
  // forward from the newest block.
  EXPECT_EQ(median.SuggestPrice(), tip1 + *head.BaseFee());
  Oracle top(*chain_, MakeOracleParams({2, 100, std::nullopt}, 1));
  EXPECT_EQ(top.SuggestTipCap(), tip2);
}

// An explicit rewindto number is returned as it stands. Without one, the target is the block
// before the fork concerned: 1920000 - 1 = 1919999 for the DAO flag, and 2675000 - 1 = 2674999 for
// the chain id, taken from eip158Block. A genesis mismatch or a database error must give no
// target.
TEST(CompatRewindTarget, ReadsTheTargetOfRulesErrorsOnly) {
  eth::ChainConfig next;
  next.daoForkBlock = 1920000;
  next.eip158Block = 2675000;
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"mismatching homesteadBlock in database (have 5, want 1150000, rewindto 4)", 4},
      {"mismatching DAO fork support flag in database", 1919999},
      {"mismatching EIP-155 chain ID in database", 2674999},
      {"database already contains an incompatible genesis block (have 0x1, new 0x2)", std::nullopt},
      {"leveldb: corruption", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CompatRewindTarget(eth::Error(c.text), next), c.want) << c.text;
}

}  // namespace
}  // namespace orvane::ethservice
