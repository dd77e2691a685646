#include "ethlib/core/blockchain.h"

#include <gtest/gtest.h>

#include "ethlib/core/chain_db.h"
#include "ethlib/core/chain_events.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/gas_limit.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/testing_engine.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/memory_database.h"

namespace eth {
namespace {

const PrivateKey kKey =
    *PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
const Address kSender = *PrivateKeyToAddress(kKey);
const Address kLogger = *Address::FromHex("00000000000000000000000000000000000000aa");
const Address kMiner = *Address::FromHex("00000000000000000000000000000000000000cc");

class ChainFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g.config = *ChainConfigForTestFork("Byzantium");
    g.gasLimit = 8000000;
    g.difficulty = 1000;
    g.alloc[kSender].balance = uint256(1) << 100;
    g.alloc[kLogger].code = *FromHex("60006000a0");  // LOG0 of nothing
    genesis = *g.Commit(db);
    reopen();
  }
  void reopen() {
    chain.reset();
    auto c = BlockChain::New(db, *g.config, engine, {}, mux);
    ASSERT_TRUE(c) << c.error().message;
    chain = std::move(*c);
  }
  TransactionPtr tx(const Address& to, uint64_t value = 1) {
    auto t =
        SignTx(NewTransaction(nonce++, to, value, 100000, 1, {}), MakeSigner(*g.config, 1), kKey);
    return std::make_shared<const Transaction>(*t);
  }
  Block make(const Block& parent, Transactions txs = {}, uint64_t timeStep = 10) {
    auto b = MakeBlock(*chain, parent, BlockSpec{std::move(txs), kMiner, timeStep});
    EXPECT_TRUE(b) << b.error().message;
    return *b;
  }
  // extend builds and inserts n blocks on the head, each with one transfer.
  std::vector<Block> extend(int n) {
    std::vector<Block> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(
          make(chain->CurrentBlock(), {tx(Address::FromView(Bytes(20, uint8_t(i + 1))))}));
      auto r = chain->InsertChain(std::span(&out.back(), 1));
      EXPECT_TRUE(r) << r.error().message;
    }
    return out;
  }

  // execute builds the child of parent as a block builder does: the transactions run on the
  // parent's state, that state is committed to the chain's database and the block is sealed.
  // The receipts' logs carry no block hash: the block had none while they were made.
  std::pair<Block, Receipts> execute(const Block& parent, const Transactions& txs,
                                     uint64_t timeStep = 10) {
    Header h;
    h.parentHash = parent.Hash();
    h.number = parent.Number() + 1;
    h.time = parent.Time() + timeStep;
    h.coinbase = kMiner;
    h.gasLimit = CalcGasLimit(parent.GasLimit(), parent.GasUsed());
    h.difficulty = engine.CalcDifficulty(*chain, h.time, parent.Header());
    auto state = std::move(*chain->StateAt(parent.Root()));
    GasPool gp(h.gasLimit);
    Receipts receipts;
    for (size_t i = 0; i < txs.size(); ++i) {
      state->Prepare(txs[i]->Hash(), Hash(), unsigned(i));
      auto r = ApplyTransaction(*g.config, chain->GetHashFunc(h), std::nullopt, gp, *state, h,
                                *txs[i], h.gasUsed);
      EXPECT_TRUE(r) << r.error().message;
      receipts.push_back(*r);
    }
    engine.Finalize(*chain, h, *state, {});
    h.root = *state->Commit(g.config->IsEIP158(h.number));
    return {NewBlock(h, txs, {}, receipts), receipts};
  }

  db::MemoryDatabase db;
  Genesis g;
  TestEngine engine;
  std::shared_ptr<TypeMux> mux = TypeMux::New();
  std::optional<Block> genesis;
  std::unique_ptr<BlockChain> chain;
  uint64_t nonce = 0;
};

template <typename T>
std::vector<T> drain(TypeMuxSubscription& sub) {
  std::vector<T> out;
  while (auto ev = sub.NextFor(std::chrono::milliseconds(20))) {
    if (auto* v = std::any_cast<T>(&ev->data)) out.push_back(*v);
  }
  return out;
}

TEST_F(ChainFixture, InsertsChainAndServesItsRecords) {
  auto sub = mux->Subscribe<ChainEvent, ChainHeadEvent>();
  std::vector<Block> blocks;
  Block parent = *genesis;
  // Blocks are built one at a time (each needs its parent's state), then inserted together.
  for (int i = 0; i < 3; ++i) {
    blocks.push_back(make(parent, {tx(kMiner, 5)}));
    ASSERT_TRUE(chain->InsertChain(std::span(&blocks.back(), 1)));
    parent = blocks.back();
  }
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[2].Hash());
  for (uint64_t n = 1; n <= 3; ++n) {
    const Block& b = blocks[n - 1];
    EXPECT_EQ(chain->GetBlockByNumber(n)->Hash(), b.Hash());
    EXPECT_EQ(chain->GetHeaderByHash(b.Hash())->number, n);
    EXPECT_EQ(*chain->GetTd(b.Hash(), n), uint256(1000 * (n + 1)));
    EXPECT_EQ(chain->GetReceiptsByHash(b.Hash())->size(), 1u);
    auto lookup = *rawdb::ReadTxLookupEntry(db, b.Transactions()[0]->Hash());
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->blockHash, b.Hash());
  }
  EXPECT_FALSE(chain->GetBlockByNumber(4));
  // Three transfers of 5, three rewards of 7 and the fees (21000 gas at price 1) reached the miner.
  EXPECT_EQ((*chain->State())->GetBalance(kMiner), uint256(3 * 5 + 3 * 7 + 3 * 21000));

  // Events: one ChainEvent per block, in order; a head event per insertion.
  std::vector<Hash> chainEvents, heads;
  while (auto ev = sub->NextFor(std::chrono::milliseconds(20))) {
    if (auto* c = std::any_cast<ChainEvent>(&ev->data)) chainEvents.push_back(c->hash);
    if (auto* h = std::any_cast<ChainHeadEvent>(&ev->data)) heads.push_back(h->block.Hash());
  }
  EXPECT_EQ(chainEvents, (std::vector<Hash>{blocks[0].Hash(), blocks[1].Hash(), blocks[2].Hash()}));
  EXPECT_EQ(heads, chainEvents);

  // Inserting them again is a no-op that posts nothing.
  ASSERT_TRUE(chain->InsertChain(blocks));
  EXPECT_TRUE(drain<ChainEvent>(*sub).empty());

  // A reopened store finds the same head.
  reopen();
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[2].Hash());
}

TEST_F(ChainFixture, RejectsBlocksWhoseHeaderDisagreesWithExecution) {
  auto b1 = extend(1)[0];
  Block good = make(b1, {tx(kLogger)});
  struct Case {
    const char* name;
    void (*mutate)(Header&);
    const char* want;
  };
  const Case cases[] = {
      {"state root", [](Header& h) { h.root.bytes[0] ^= 1; }, "invalid merkle root"},
      {"gas used", [](Header& h) { h.gasUsed += 1; }, "invalid gas used"},
      {"receipts root", [](Header& h) { h.receiptHash.bytes[0] ^= 1; },
       "invalid receipt root hash"},
      {"bloom", [](Header& h) { h.bloom.bytes[0] ^= 1; }, "invalid bloom"},
      {"transactions root", [](Header& h) { h.txHash.bytes[0] ^= 1; },
       "invalid transaction root hash"},
      {"time", [](Header& h) { h.time -= 10; }, "timestamp older than parent"},
      {"parent", [](Header& h) { h.parentHash.bytes[0] ^= 1; }, "unknown ancestor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = good.Header();
    c.mutate(h);
    Block bad = NewBlockWithHeader(h).WithBody(good.Transactions(), {});
    size_t failedAt = 99;
    auto r = chain->InsertChain(std::span(&bad, 1), &failedAt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
    EXPECT_EQ(failedAt, 0u);
    EXPECT_EQ(chain->CurrentBlock().Hash(), b1.Hash());
    EXPECT_FALSE(chain->HasBlock(bad.Hash(), bad.Number()));
  }
  // A bad block after good ones: the good ones stay, the index names the bad one.
  Header h = good.Header();
  h.root.bytes[0] ^= 1;
  std::vector<Block> pair{make(b1), NewBlockWithHeader(h)};
  size_t failedAt = 99;
  EXPECT_FALSE(chain->InsertChain(pair, &failedAt));  // not contiguous: different parents
  EXPECT_EQ(failedAt, 1u);
  ASSERT_TRUE(chain->InsertChain(std::span(&good, 1)));
  EXPECT_EQ(chain->CurrentBlock().Hash(), good.Hash());
}

TEST_F(ChainFixture, ReplacedValidatorDecidesWhatIsAccepted) {
  struct AcceptAll : Validator {
    Status ValidateBody(const Block&) const override { return {}; }
    Status ValidateState(const Block&, state::StateDB&, const Receipts&, uint64_t) const override {
      return {};
    }
  };
  Block good = make(*genesis, {tx(kLogger)});
  Header h = good.Header();
  h.bloom = Bloom();
  Block wrongBloom = NewBlockWithHeader(h).WithBody(good.Transactions(), {});
  ASSERT_FALSE(chain->InsertChain(std::span(&wrongBloom, 1)));
  chain->SetValidator(std::make_shared<AcceptAll>());
  ASSERT_TRUE(chain->InsertChain(std::span(&wrongBloom, 1)));
  EXPECT_EQ(chain->CurrentBlock().Hash(), wrongBloom.Hash());
}

TEST_F(ChainFixture, HeavierSideChainTakesOverAndReportsRemovedLogs) {
  auto sub = mux->Subscribe<RemovedLogsEvent, ChainSideEvent, ChainHeadEvent>();
  Block a1 = make(*genesis, {tx(kLogger)});
  ASSERT_TRUE(chain->InsertChain(std::span(&a1, 1)));
  Block a2 = make(a1);
  ASSERT_TRUE(chain->InsertChain(std::span(&a2, 1)));
  const Hash a1Tx = a1.Transactions()[0]->Hash();

  // The side chain differs by its time step; equal weight keeps the first-seen head.
  Block b1 = make(*genesis, {}, 11);
  ASSERT_TRUE(chain->InsertChain(std::span(&b1, 1)));
  Block b2 = make(b1, {}, 11);
  ASSERT_TRUE(chain->InsertChain(std::span(&b2, 1)));
  EXPECT_EQ(chain->CurrentBlock().Hash(), a2.Hash());
  Block b3 = make(b2, {}, 11);
  ASSERT_TRUE(chain->InsertChain(std::span(&b3, 1)));

  EXPECT_EQ(chain->CurrentBlock().Hash(), b3.Hash());
  EXPECT_EQ(*chain->GetCanonicalHash(1), b1.Hash());
  EXPECT_EQ(*chain->GetCanonicalHash(2), b2.Hash());
  EXPECT_FALSE(*rawdb::ReadTxLookupEntry(db, a1Tx));
  EXPECT_TRUE(chain->HasBlock(a1.Hash(), 1));  // still stored, off the canonical chain

  int sides = 0;
  std::vector<Log> removed;
  while (auto ev = sub->NextFor(std::chrono::milliseconds(20))) {
    if (std::any_cast<ChainSideEvent>(&ev->data)) ++sides;
    if (auto* r = std::any_cast<RemovedLogsEvent>(&ev->data)) removed = r->logs;
  }
  EXPECT_EQ(sides, 2);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(removed[0].removed);
  EXPECT_EQ(removed[0].address, kLogger);
  EXPECT_EQ(removed[0].txHash, a1Tx);
}

// A log subscription must see the old branch's logs withdrawn and then the logs of the side
// blocks that became canonical, not only those of the block that tipped the balance.
TEST_F(ChainFixture, ReorgPostsTheNewBranchLogsAfterTheRemovedOnes) {
  Block a1 = make(*genesis, {tx(kLogger)});
  ASSERT_TRUE(chain->InsertChain(std::span(&a1, 1)));
  Block a2 = make(a1);
  ASSERT_TRUE(chain->InsertChain(std::span(&a2, 1)));
  nonce = 0;  // the side branch spends the same nonce
  Block b1 = make(*genesis, {tx(kLogger, 2)}, 11);
  ASSERT_TRUE(chain->InsertChain(std::span(&b1, 1)));
  Block b2 = make(b1, {}, 11);
  ASSERT_TRUE(chain->InsertChain(std::span(&b2, 1)));
  Block b3 = make(b2, {}, 11);
  auto sub = mux->Subscribe<RemovedLogsEvent, LogsEvent>();
  ASSERT_TRUE(chain->InsertChain(std::span(&b3, 1)));
  ASSERT_EQ(chain->CurrentBlock().Hash(), b3.Hash());

  std::vector<std::pair<bool, std::vector<Log>>> seen;  // (removed event, logs) in order
  while (auto ev = sub->NextFor(std::chrono::milliseconds(20))) {
    if (auto* r = std::any_cast<RemovedLogsEvent>(&ev->data)) seen.emplace_back(true, r->logs);
    if (auto* l = std::any_cast<LogsEvent>(&ev->data)) seen.emplace_back(false, l->logs);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].first);
  ASSERT_EQ(seen[0].second.size(), 1u);
  EXPECT_EQ(seen[0].second[0].txHash, a1.Transactions()[0]->Hash());
  EXPECT_FALSE(seen[1].first);
  ASSERT_EQ(seen[1].second.size(), 1u);
  EXPECT_FALSE(seen[1].second[0].removed);
  EXPECT_EQ(seen[1].second[0].address, kLogger);
  EXPECT_EQ(seen[1].second[0].txHash, b1.Transactions()[0]->Hash());
}

TEST_F(ChainFixture, SetHeadRewindsAndSurvivesReopen) {
  auto blocks = extend(4);
  ASSERT_TRUE(chain->SetHead(2));
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[1].Hash());
  EXPECT_FALSE(chain->GetBlockByNumber(3));
  EXPECT_FALSE(chain->GetBlockByHash(blocks[3].Hash()));
  EXPECT_FALSE(*rawdb::ReadTxLookupEntry(db, blocks[2].Transactions()[0]->Hash()));
  EXPECT_TRUE(chain->State());
  reopen();
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[1].Hash());
  // The rewound blocks import again.
  ASSERT_TRUE(chain->InsertChain(std::span(blocks).subspan(2)));
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[3].Hash());
}

TEST_F(ChainFixture, ReopenRewindsHeadWithMissingState) {
  auto blocks = extend(3);
  ASSERT_TRUE(db.Delete(blocks[2].Root().View()));
  reopen();
  EXPECT_EQ(chain->CurrentBlock().Hash(), blocks[1].Hash());
  EXPECT_EQ(*chain->GetCanonicalHash(2), blocks[1].Hash());
  EXPECT_FALSE(chain->GetCanonicalHash(3));
  EXPECT_EQ(**rawdb::ReadHeadBlockHash(db), blocks[1].Hash());
}

TEST_F(ChainFixture, OpeningWithoutGenesisFails) {
  db::MemoryDatabase empty;
  auto c = BlockChain::New(empty, *g.config, engine);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, kErrNoGenesis);
}

TEST_F(ChainFixture, BlockhashWalksTheBlocksOwnAncestry) {
  auto blocks = extend(3);
  Block side = make(blocks[0], {}, 3);  // child of block 1, off the canonical chain
  auto onMain = chain->GetHashFunc(make(blocks[2]).Header());
  EXPECT_EQ(onMain(0), genesis->Hash());
  EXPECT_EQ(onMain(3), blocks[2].Hash());
  EXPECT_EQ(onMain(4), Hash());
  auto onSide = chain->GetHashFunc(side.Header());
  EXPECT_EQ(onSide(1), blocks[0].Hash());
  EXPECT_EQ(onSide(2), Hash());  // its own number: not an ancestor
}

// A block executed by its builder is stored, made head and announced exactly as the same block
// imported by re-execution in a twin store.
TEST_F(ChainFixture, ExecutedBlockIsStoredAsReexecutionStoresIt) {
  db::MemoryDatabase twinDb;
  ASSERT_TRUE(g.Commit(twinDb));
  auto twinMux = TypeMux::New();
  auto twin = std::move(*BlockChain::New(twinDb, *g.config, engine, {}, twinMux));
  auto sub = mux->Subscribe<LogsEvent, ChainEvent, ChainHeadEvent>();
  auto twinSub = twinMux->Subscribe<LogsEvent, ChainEvent, ChainHeadEvent>();

  auto [block, receipts] = execute(*genesis, {tx(kLogger), tx(kMiner, 5), tx(kLogger)});
  ASSERT_EQ(receipts[0].logs.size(), 1u);
  EXPECT_EQ(receipts[0].logs[0].blockHash, Hash());
  ASSERT_TRUE(chain->InsertExecutedBlock(block, receipts));
  ASSERT_TRUE(twin->InsertChain(std::span(&block, 1)));

  EXPECT_EQ(chain->CurrentBlock().Hash(), block.Hash());
  EXPECT_EQ(**rawdb::ReadHeadBlockHash(db), block.Hash());
  EXPECT_EQ(*chain->GetCanonicalHash(1), block.Hash());
  EXPECT_EQ(*chain->GetTd(block.Hash(), 1), *twin->GetTd(block.Hash(), 1));
  auto stored = *chain->GetReceiptsByHash(block.Hash());
  EXPECT_EQ(stored, *twin->GetReceiptsByHash(block.Hash()));
  EXPECT_EQ(stored[2].logs.at(0).blockHash, block.Hash());
  for (const auto& t : block.Transactions())
    EXPECT_EQ((*rawdb::ReadTxLookupEntry(db, t->Hash()))->blockHash, block.Hash());
  EXPECT_EQ((*chain->State())->GetBalance(kMiner), (*twin->State())->GetBalance(kMiner));

  // The same events in the same order: its logs, the block with its logs, the new head.
  auto seen = [](TypeMuxSubscription& from) {
    std::vector<std::pair<std::string, std::vector<Log>>> out;
    while (auto ev = from.NextFor(std::chrono::milliseconds(20))) {
      if (auto* l = std::any_cast<LogsEvent>(&ev->data)) out.push_back({"logs", l->logs});
      if (auto* c = std::any_cast<ChainEvent>(&ev->data))
        out.push_back({"chain " + c->hash.Hex(), c->logs});
      if (auto* h = std::any_cast<ChainHeadEvent>(&ev->data))
        out.push_back({"head " + h->block.Hash().Hex(), {}});
    }
    return out;
  };
  auto events = seen(*sub);
  EXPECT_EQ(events, seen(*twinSub));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second.size(), 2u);

  // Once more: already stored, accepted without a write or an event.
  ASSERT_TRUE(chain->InsertExecutedBlock(block, receipts));
  EXPECT_TRUE(seen(*sub).empty());
  // The next block builds on it, and a reopened store finds it.
  auto [next, nextReceipts] = execute(block, {tx(kMiner, 1)});
  ASSERT_TRUE(chain->InsertExecutedBlock(next, nextReceipts));
  reopen();
  EXPECT_EQ(chain->CurrentBlock().Hash(), next.Hash());
}

TEST_F(ChainFixture, ExecutedBlockGetsEveryCheckThatNeedsNoExecution) {
  auto b1 = extend(1)[0];
  struct Case {
    const char* name;
    void (*mutate)(Header&);
    const char* want;
  };
  const Case cases[] = {
      {"time", [](Header& h) { h.time -= 10; }, "timestamp older than parent"},
      {"parent", [](Header& h) { h.parentHash.bytes[0] ^= 1; }, "unknown ancestor"},
      {"state not stored", [](Header& h) { h.root.bytes[0] ^= 1; }, "missing trie node"},
      {"bloom (state validator)", [](Header& h) { h.bloom.bytes[0] ^= 1; }, "invalid bloom"},
      {"transactions root (body validator)", [](Header& h) { h.txHash.bytes[0] ^= 1; },
       "invalid transaction root hash"},
  };
  auto sub = mux->Subscribe<ChainEvent, ChainHeadEvent>();
  auto [good, receipts] = execute(b1, {tx(kLogger)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header h = good.Header();
    c.mutate(h);
    Block bad = NewBlockWithHeader(h).WithBody(good.Transactions(), {});
    auto r = chain->InsertExecutedBlock(bad, receipts);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
    EXPECT_EQ(chain->CurrentBlock().Hash(), b1.Hash());
    EXPECT_FALSE(chain->HasBlock(bad.Hash(), bad.Number()));
  }
  EXPECT_TRUE(drain<ChainEvent>(*sub).empty());
  ASSERT_TRUE(chain->InsertExecutedBlock(good, receipts));
  EXPECT_EQ(chain->CurrentBlock().Hash(), good.Hash());
}

TEST(GasLimit, FollowsUsageAndMovesTowardsTarget) {
  struct Case {
    uint64_t limit, used, target, want;
  };
  const Case cases[] = {
      {8000000, 0, 8000000, 8000000},        // empty block at the target holds the target
      {8000000, 8000000, 8000000, 8003907},  // full block raises the limit above the target
      {10000000, 0, 8000000, 9990236},       // above target: decays by limit/1024 - 1
      {5000, 0, 0, 5000},                    // floor
      {100, 0, 0, 5000},                     // tiny limits (decay of -1) still meet the floor
      {4712388, 0, 100000000, 4716988},      // below target: rises by limit/1024 - 1
      {99999999, 0, 100000000, 100000000},   // the rise stops at the target
  };
  for (const auto& c : cases)
    EXPECT_EQ(CalcGasLimitWithTarget(c.limit, c.used, c.target), c.want)
        << c.limit << " " << c.used;
  EXPECT_EQ(CalcGasLimit(4712388, 0), 4716988u);  // the default process-wide target
}

}  // namespace
}  // namespace eth
