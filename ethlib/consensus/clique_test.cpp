/*
 * Exercises the clique engine through a real BlockChain on an in-memory database, with three
 * signers in the genesis checkpoint and a fourth key that starts unauthorised. A test that needs
 * blocks calls Start, builds a child with Seal and offers it with Insert, so engine, snapshot and
 * chain rules are checked together. Seal takes the difficulty from the parent's snapshot, which is
 * why the tests insert a block before sealing on top of it. Results are read from the insertion
 * error or from a snapshot at a given block hash.
 */
#include "ethlib/consensus/clique.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/genesis.h"
#include "ethlib/db/memory_database.h"

namespace eth::consensus {
namespace {

PrivateKey key(uint8_t i) {
  PrivateKey k;
  k[0] = 0x22;
  k[31] = i;
  return k;
}

class CliqueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint8_t i = 1; i <= 4; ++i) {
      keys_.push_back(key(i));
      // A key and its address share one index, which keyOf relies on to find the key again.
      addrs_.push_back(*PrivateKeyToAddress(keys_.back()));
    }
    signers_ = {addrs_[0], addrs_[1], addrs_[2]};  // the fourth is an outsider
    // Sorted to match the ascending order of CliqueSnapshot::Signers, so that signers_[n % 3] is
    // the signer in turn for block n.
    std::sort(signers_.begin(), signers_.end());
  }

  void Start(uint64_t epoch = 30000) {
    ChainConfig cfg = DefaultChainConfig();  // every upgrade from block 0
    cfg.chainId = uint256(7);
    cfg.ethash = false;
    cfg.clique = CliqueConfig{5, epoch};
    Genesis g;
    g.config = cfg;
    g.gasLimit = 8'000'000;
    g.difficulty = 1;
    g.extraData = CliqueCheckpointExtra(signers_);
    genesis_ = *g.Commit(db_);
    engine_ = std::make_unique<Clique>(*cfg.clique, db_, 4'000'000'000ull);
    chain_ = *BlockChain::New(db_, cfg, *engine_);
  }

  const PrivateKey& keyOf(const Address& a) {
    return keys_[std::find(addrs_.begin(), addrs_.end(), a) - addrs_.begin()];
  }

  // Seal builds a child of parent signed by signer with the difficulty its turn gives, voting
  // for beneficiary when one is given.
  Block Seal(const Block& parent, const Address& signer, std::optional<std::pair<Address, bool>> vote = {},
             std::optional<uint64_t> difficulty = {}, Bytes extra = Bytes(kExtraVanity + kExtraSeal, 0)) {
    BlockSpec spec;
    spec.extra = extra;
    Block draft = *MakeBlock(*chain_, parent, spec);
    Header h = draft.Header();
    auto snap = engine_->Snapshot(*chain_, parent.Number(), parent.Hash());
    const bool inTurn = snap && snap->InTurn(h.number, signer);
    h.difficulty = difficulty.value_or(inTurn ? kDiffInTurn : kDiffNoTurn);
    if (vote) {
      h.coinbase = vote->first;
      h.nonce = vote->second ? kNonceAuthVote : kNonceDropVote;
    }
    // Signing comes last, since the seal covers the fields set above and a later change would make
    // another signer be recovered. Extra data too short for vanity and seal stays unsigned, so
    // that the missing-vanity case can reach the engine.
    if (h.extra.size() >= kExtraVanity + kExtraSeal) {
      EXPECT_TRUE(CliqueSign(h, keyOf(signer)));
    }
    return NewBlockWithHeader(h).WithBody({}, {});
  }

  Status Insert(const Block& b) {
    auto r = chain_->InsertChain(std::span<const Block>(&b, 1));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // Members are destroyed in reverse order, so the chain goes first, while the engine and database
  // it was built on still exist.
  db::MemoryDatabase db_;
  std::vector<PrivateKey> keys_;
  std::vector<Address> addrs_;
  std::vector<Address> signers_;
  Block genesis_;
  std::unique_ptr<Clique> engine_;
  std::unique_ptr<BlockChain> chain_;
};

TEST_F(CliqueTest, ChainSealedByTheSignersInTurnAndOutOfTurnIsAccepted) {
  Start();
  Block parent = genesis_;
  for (uint64_t n = 1; n <= 6; ++n) {
    const Address& signer = signers_[n % signers_.size()];  // in turn
    Block b = Seal(parent, signer);
    EXPECT_EQ(b.Difficulty(), uint256(kDiffInTurn));
    ASSERT_TRUE(Insert(b)) << n;
    EXPECT_EQ(engine_->Author(b.Header()), signer);
    parent = b;
  }
  // Out of turn with difficulty 1 is fine too.
  Block b = Seal(parent, signers_[(parent.Number() + 2) % 3]);
  // Block 7 expects signer 7 % 3 = 1. Signer (6 + 2) % 3 = 2 last sealed block 5, outside its
  // window of two, whereas signer 0 sealed block 6 and would be refused.
  EXPECT_EQ(b.Difficulty(), uint256(kDiffNoTurn));
  ASSERT_TRUE(Insert(b));
  EXPECT_EQ(chain_->CurrentBlock().Hash(), b.Hash());
}

TEST_F(CliqueTest, HeaderChecksRefuseEachFault) {
  Start();
  const Address inTurn = signers_[1 % 3];
  struct Case {
    const char* name;
    Block block;
    const char* err;
  };
  // Room for one 20-byte address between vanity and seal; block 1 is no checkpoint with an epoch
  // of 30000.
  Bytes extraSigners = Bytes(kExtraVanity + 20 + kExtraSeal, 0);
  const Case cases[] = {
      {"non-signer", Seal(genesis_, addrs_[3]), kErrUnauthorized},
      {"wrong difficulty in turn", Seal(genesis_, inTurn, {}, kDiffNoTurn), kErrInvalidDifficulty},
      {"difficulty 3", Seal(genesis_, inTurn, {}, 3), kErrInvalidDifficulty},
      {"signer list outside checkpoint", Seal(genesis_, inTurn, {}, {}, extraSigners), kErrExtraSigners},
      {"no vanity", Seal(genesis_, inTurn, {}, {}, Bytes(10, 0)), kErrMissingVanity},
  };
  for (const auto& c : cases) {
    auto s = Insert(c.block);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().message.find(c.err), std::string::npos) << c.name << ": " << s.error().message;
  }
  // A nonce that is neither vote.
  BlockSpec spec;
  spec.extra = Bytes(kExtraVanity + kExtraSeal, 0);
  Header h = MakeBlock(*chain_, genesis_, spec)->Header();
  h.difficulty = kDiffInTurn;
  // Set before signing, so the seal is valid and the nonce alone is at fault.
  h.nonce[0] = 1;
  ASSERT_TRUE(CliqueSign(h, keyOf(inTurn)));
  auto s = Insert(NewBlockWithHeader(h).WithBody({}, {}));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find(kErrInvalidVote), std::string::npos);
}

TEST_F(CliqueTest, SignerMaySealOnlyOnceInItsWindow) {
  Start();
  Block b1 = Seal(genesis_, signers_[1]);
  ASSERT_TRUE(Insert(b1));
  auto again = Insert(Seal(b1, signers_[1]));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find(kErrRecentlySigned), std::string::npos);
  // With three signers the window is two blocks: after someone else's block it may sign again.
  Block b2 = Seal(b1, signers_[2]);
  ASSERT_TRUE(Insert(b2));
  // Signer 1 sealed block 1, and the window now covers blocks 2 and 3, so it is free again. Block
  // 3 belongs to signer 0, so this seal is out of turn.
  EXPECT_TRUE(Insert(Seal(b2, signers_[1])));
}

TEST_F(CliqueTest, VoteWithAMajorityAddsAndRemovesSigners) {
  Start();
  const Address outsider = addrs_[3];
  Block b1 = Seal(genesis_, signers_[1], std::pair{outsider, true});
  ASSERT_TRUE(Insert(b1));
  auto snap = engine_->Snapshot(*chain_, 1, b1.Hash());
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->IsSigner(outsider));  // one vote of three is no majority
  EXPECT_EQ(snap->Tally().at(outsider).votes, 1u);

  // With three signers a vote passes at 3 / 2 + 1 = 2, and passing clears the votes and tally
  // about that address.
  Block b2 = Seal(b1, signers_[2], std::pair{outsider, true});
  ASSERT_TRUE(Insert(b2));
  snap = engine_->Snapshot(*chain_, 2, b2.Hash());
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->IsSigner(outsider));
  EXPECT_EQ(snap->Signers().size(), 4u);
  EXPECT_TRUE(snap->Tally().empty());
  EXPECT_TRUE(snap->Votes().empty());
  // The new signer seals.
  Block b3 = Seal(b2, outsider);
  ASSERT_TRUE(Insert(b3));

  // Three of four vote it out again.
  Block parent = b3;
  // With four signers three votes are needed, and the seal window grows to 4 / 2 + 1 = 3 blocks.
  // This order respects it: signer 1 last sealed block 1 and now seals 5, signer 2 sealed 2 and
  // now seals 6.
  std::vector<Address> voters = {signers_[0], signers_[1], signers_[2]};
  for (const auto& v : voters) {
    Block b = Seal(parent, v, std::pair{outsider, false});
    ASSERT_TRUE(Insert(b));
    parent = b;
  }
  snap = engine_->Snapshot(*chain_, parent.Number(), parent.Hash());
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->IsSigner(outsider));
  EXPECT_EQ(snap->Signers(), signers_);
}

TEST_F(CliqueTest, CheckpointMustListTheSignersAndSnapshotsPersist) {
  Start(/*epoch=*/2);
  Block b1 = Seal(genesis_, signers_[1]);
  ASSERT_TRUE(Insert(b1));
  // With epoch 2, block 2 is a checkpoint and must carry the full signer list: one address of
  // three is refused, all three are accepted.
  auto wrong = Insert(Seal(b1, signers_[2], {}, {}, CliqueCheckpointExtra({signers_[0]})));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find(kErrInvalidCheckpointSigners), std::string::npos);
  ASSERT_TRUE(Insert(Seal(b1, signers_[2], {}, {}, CliqueCheckpointExtra(signers_))));

  // The genesis snapshot is in the database, and survives a new engine.
  auto stored = CliqueSnapshot::Load(db_, CliqueConfig{5, 2}, genesis_.Hash());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->Signers(), signers_);
  // Shares only the database with engine_, so nothing the first engine holds in memory can help
  // it.
  Clique fresh(CliqueConfig{5, 2}, db_, 4'000'000'000ull);
  auto snap = fresh.Snapshot(*chain_, 2, chain_->CurrentBlock().Hash());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Signers(), signers_);
  // The JSON form reads back to the same state.
  auto back = CliqueSnapshot::FromJson(CliqueConfig{5, 2}, snap->ToJson());
  ASSERT_TRUE(back);
  // CliqueSnapshot has no equality operator, so the JSON forms are compared instead.
  EXPECT_EQ(back->ToJson(), snap->ToJson());
}

TEST_F(CliqueTest, ProposalsAreKeptUntilDiscarded) {
  Start();
  engine_->Propose(addrs_[3], true);
  engine_->Propose(signers_[0], false);
  EXPECT_EQ(engine_->Proposals().size(), 2u);
  engine_->Discard(addrs_[3]);
  EXPECT_EQ(engine_->Proposals(), (std::map<Address, bool>{{signers_[0], false}}));
}

}  // namespace
}  // namespace eth::consensus
