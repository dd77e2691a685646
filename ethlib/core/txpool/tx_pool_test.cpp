#include "ethlib/core/txpool/tx_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ethlib/core/chain_events.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/core/txpool/testing_chain.h"

namespace eth::txpool {
namespace {

using testing::AccountState;
using testing::TestChain;
using testing::TestKey;
using testing::Transfer;

const uint256 kRich = uint256(1'000'000'000'000'000'000ull);

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_ = std::make_shared<TestChain>();
    for (uint32_t i = 0; i < 8; ++i) {
      keys_.push_back(TestKey(i));
      addrs_.push_back(*PrivateKeyToAddress(keys_.back()));
    }
    std::map<Address, AccountState> accts;
    for (const auto& a : addrs_) accts[a] = {kRich, 0};
    Block genesis = chain_->CurrentBlock();
    head_ = chain_->AddBlock(&genesis, accts, {});
    chain_->SetHead(head_);
    mux_ = TypeMux::New();
    events_ = mux_->Subscribe<TxPreEvent>();
  }
  void TearDown() override {
    if (!pool_) return;
    // The running counts agree with the lists whatever the test did.
    auto content = pool_->GetContent();
    size_t pending = 0, queued = 0;
    for (const auto& [a, txs] : content.pending) pending += txs.size();
    for (const auto& [a, txs] : content.queued) queued += txs.size();
    EXPECT_EQ(pool_->Stats().pending, pending);
    EXPECT_EQ(pool_->Stats().queued, queued);
    pool_->Stop();
  }
  TxPool& NewPool(Config cfg = DefaultConfig(), ChainConfig rules = testing::TestChainConfig()) {
    pool_ = std::make_unique<TxPool>(cfg, std::move(rules), chain_, mux_);
    return *pool_;
  }
  // NewLondonPool: a pool under the fee market; the next block's base fee is the first one.
  TxPool& NewLondonPool() { return NewPool(DefaultConfig(), *ChainConfigForTestFork("Cancun")); }
  // Drained: the nonces announced so far, in order.
  std::vector<uint64_t> Announced() {
    std::vector<uint64_t> out;
    while (auto ev = events_->NextFor(std::chrono::milliseconds(0))) {
      out.push_back(std::any_cast<TxPreEvent>(ev->data).tx.Nonce());
    }
    return out;
  }

  std::shared_ptr<TestChain> chain_;
  std::vector<PrivateKey> keys_;
  std::vector<Address> addrs_;
  Block head_;
  std::shared_ptr<TypeMux> mux_;
  std::shared_ptr<TypeMuxSubscription> events_;
  std::unique_ptr<TxPool> pool_;
};

TEST_F(PoolTest, NonceGapQueuesAndFillingItPromotesInOrder) {
  TxPool& pool = NewPool();
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 2, 10)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 1, 10)));
  EXPECT_EQ(pool.Stats().pending, 0u);
  EXPECT_EQ(pool.Stats().queued, 2u);
  EXPECT_TRUE(Announced().empty());

  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 0, 10)));
  EXPECT_EQ(pool.Stats().pending, 3u);
  EXPECT_EQ(pool.Stats().queued, 0u);
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(pool.PendingNonce(addrs_[0]), 3u);
}

TEST_F(PoolTest, ValidationRefusesEachCauseWithItsKindAndText) {
  TxPool& pool = NewPool();
  const PrivateKey poor = TestKey(100);
  // r = s = 0 is no signature.
  const Transaction badSig(TxData{0, 10, 21000, addrs_[1], 1, {}, 27, 0, 0});
  struct Case {
    const char* name;
    Transaction tx;
    ErrorKind kind;
    const char* text;
  };
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 0, 10)));
  const Case cases[] = {
      {"bad signature", badSig, ErrorKind::kInvalidSender, "invalid sender"},
      {"funds", Transfer(poor, 0, 10), ErrorKind::kInsufficientFunds, "insufficient funds for gas * price + value"},
      {"intrinsic", Transfer(keys_[0], 0, 10, 1, 20999), ErrorKind::kIntrinsicGas, "intrinsic gas too low"},
      {"block gas", Transfer(keys_[0], 0, 10, 1, testing::kTestGasLimit + 1), ErrorKind::kGasLimit,
       "exceeds block gas limit"},
      {"price limit", Transfer(keys_[0], 0, 0), ErrorKind::kUnderpriced, "transaction underpriced"},
      {"replacement", Transfer(keys_[1], 0, 10, 2), ErrorKind::kReplaceUnderpriced,
       "replacement transaction underpriced"},
      {"oversized",
       *SignTx(NewTransaction(0, addrs_[1], 0, 8'000'000, 10, Bytes(kMaxTxSize + 1, 0)), Signer::EIP155(1), keys_[0]),
       ErrorKind::kOversizedData, "oversized data"},
  };
  for (const auto& c : cases) {
    auto r = pool.AddRemote(c.tx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.text) << c.name;
    EXPECT_EQ(KindOf(r.error().AsError()), c.kind) << c.name;
  }
  auto known = pool.AddRemote(Transfer(keys_[1], 0, 10));
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error().kind, ErrorKind::kAlreadyKnown);
  EXPECT_EQ(known.error().message, "known transaction: " + Transfer(keys_[1], 0, 10).Hash().Hex());
  // The local exemption from the price limit.
  EXPECT_TRUE(pool.AddLocal(Transfer(keys_[2], 0, 0)));
}

// typed signs a transaction of the given envelope type from key under the newest rules.
Transaction typed(const PrivateKey& key, uint8_t type, uint64_t nonce, const uint256& feeCap,
                  const uint256& tip) {
  TxData d;
  d.type = type;
  d.chainId = 1;
  d.nonce = nonce;
  d.gasPrice = feeCap;
  d.gasTipCap = tip;
  d.gas = 21000;
  d.to = Address::FromView(Bytes(20, 0x42));
  d.value = 1;
  if (type == kBlobTxType) {
    Hash h;
    h[0] = kBlobCommitmentVersionKZG;
    d.blobHashes = {h};
    d.blobFeeCap = 1;
  }
  return *SignTx(Transaction(d), Signer::Cancun(uint256(1)), key);
}

const uint256 kGwei = uint256(1'000'000'000);  // the first fee-market block's base fee

TEST_F(PoolTest, TypedTransactionsFollowTheRulesOfTheNextBlock) {
  TxPool& pool = NewLondonPool();
  struct Case {
    const char* name;
    Transaction tx;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"blob", typed(keys_[0], kBlobTxType, 0, kGwei * 2, kGwei), ErrorKind::kBlobTxRefused,
       "blob transactions are not accepted: this chain carries no blobs"},
      {"fee cap below base fee", typed(keys_[0], kDynamicFeeTxType, 0, kGwei - 1, 1),
       ErrorKind::kFeeCapBelowBaseFee, "max fee per gas less than block base fee"},
      {"legacy price below base fee", Transfer(keys_[0], 0, 10), ErrorKind::kFeeCapBelowBaseFee,
       "max fee per gas less than block base fee"},
      {"tip above fee cap", typed(keys_[0], kDynamicFeeTxType, 0, kGwei * 2, kGwei * 3),
       ErrorKind::kTipAboveFeeCap, "max priority fee per gas higher than max fee per gas"},
      // The producer keeps only the tip, so the tip is what meets the price limit.
      {"no tip", typed(keys_[0], kDynamicFeeTxType, 0, kGwei * 2, 0), ErrorKind::kUnderpriced,
       "transaction underpriced"},
  };
  for (const auto& c : cases) {
    auto r = pool.AddRemote(c.tx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.text) << c.name;
  }
  EXPECT_TRUE(pool.AddRemote(typed(keys_[0], kDynamicFeeTxType, 0, kGwei * 2, 1)));
  EXPECT_TRUE(pool.AddRemote(typed(keys_[0], kAccessListTxType, 1, kGwei, kGwei)));
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 2, kGwei.Low64())));
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0, 1, 2}));
}

TEST_F(PoolTest, TypedTransactionsWaitForTheRulesThatSignThem) {
  TxPool& pool = NewPool();  // before Berlin
  for (uint8_t type : {kAccessListTxType, kDynamicFeeTxType}) {
    auto r = pool.AddRemote(typed(keys_[0], type, 0, kGwei, kGwei));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::kTxTypeNotSupported);
    EXPECT_EQ(r.error().message, "transaction type not supported");
  }
}

TEST_F(PoolTest, FeeMarketReplacementMustRaiseBothTheFeeCapAndTheTip) {
  TxPool& pool = NewLondonPool();
  ASSERT_TRUE(pool.AddRemote(typed(keys_[0], kDynamicFeeTxType, 0, kGwei * 10, kGwei)));
  // A higher cap alone, or a higher tip alone, does not displace it.
  for (const auto& [cap, tip] : {std::pair{kGwei * 20, kGwei}, std::pair{kGwei * 10, kGwei * 2}}) {
    auto r = pool.AddRemote(typed(keys_[0], kDynamicFeeTxType, 0, cap, tip));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::kReplaceUnderpriced);
  }
  const Transaction better = typed(keys_[0], kDynamicFeeTxType, 0, kGwei * 11, kGwei * 11 / 10);
  ASSERT_TRUE(pool.AddRemote(better));
  EXPECT_TRUE(pool.Get(better.Hash()));
  EXPECT_EQ(pool.Stats().pending, 1u);
}

TEST_F(PoolTest, NonceBelowTheAccountsIsRefused) {
  std::map<Address, AccountState> moved{{addrs_[0], {kRich, 5}}};
  Block next = chain_->AddBlock(&head_, moved, {});
  chain_->SetHead(next);
  TxPool& pool = NewPool();
  auto r = pool.AddRemote(Transfer(keys_[0], 4, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kNonceTooLow);
  EXPECT_EQ(r.error().message, "nonce too low");
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 5, 10)));
}

TEST_F(PoolTest, ReplacementNeedsThePriceBump) {
  TxPool& pool = NewPool();
  for (bool queued : {false, true}) {
    const uint64_t nonce = queued ? 5 : 0;  // 5 leaves a gap: the queued set
    ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], nonce, 100)));
    auto below = pool.AddRemote(Transfer(keys_[0], nonce, 109, 2));
    ASSERT_FALSE(below) << queued;
    EXPECT_EQ(below.error().message, "replacement transaction underpriced");
    ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], nonce, 110, 3))) << queued;
    auto held = pool.GetContent();
    auto& list = queued ? held.queued[addrs_[0]] : held.pending[addrs_[0]];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GasPrice(), uint256(110));
    EXPECT_FALSE(pool.Get(Transfer(keys_[0], nonce, 100).Hash()));
  }
  // The pending replacement was announced too.
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0, 0}));
}

TEST_F(PoolTest, FullPoolEvictsTheCheapestRemoteNeverALocal) {
  Config cfg;
  cfg.globalSlots = 2;
  cfg.globalQueue = 2;
  TxPool& pool = NewPool(cfg);
  ASSERT_TRUE(pool.AddLocal(Transfer(keys_[0], 0, 1)));  // the cheapest of all, but local
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 0, 5)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[2], 0, 3)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[3], 0, 4)));
  // Full: a newcomer paying no more than the cheapest remote is refused.
  auto cheap = pool.AddRemote(Transfer(keys_[4], 0, 3));
  ASSERT_FALSE(cheap);
  EXPECT_EQ(cheap.error().kind, ErrorKind::kUnderpriced);
  // A better one evicts the cheapest remote (price 3), not the local at price 1.
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[5], 0, 6)));
  EXPECT_FALSE(pool.Get(Transfer(keys_[2], 0, 3).Hash()));
  EXPECT_TRUE(pool.Get(Transfer(keys_[0], 0, 1).Hash()));
  // A local newcomer also makes room by evicting a remote.
  ASSERT_TRUE(pool.AddLocal(Transfer(keys_[6], 0, 1)));
  EXPECT_FALSE(pool.Get(Transfer(keys_[3], 0, 4).Hash()));
  EXPECT_EQ(pool.Stats().pending + pool.Stats().queued, 4u);
}

TEST_F(PoolTest, PendingBeyondTheSlotsRefusesRemoteRunsPastTheirGuarantee) {
  Config cfg;
  cfg.accountSlots = 2;
  cfg.globalSlots = 4;
  TxPool& pool = NewPool(cfg);
  for (uint64_t n = 0; n < 4; ++n) ASSERT_TRUE(pool.AddLocal(Transfer(keys_[0], n, 10)));
  for (uint64_t n = 0; n < 2; ++n) ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], n, 10)));
  // The sender hears that the pool is full; nothing it was told is taken goes missing.
  auto r = pool.AddRemote(Transfer(keys_[1], 2, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kPoolOverflow);
  EXPECT_EQ(r.error().message, "txpool is full");
  EXPECT_EQ(KindOf(r.error().AsError()), ErrorKind::kPoolOverflow);
  // A later nonce is not executable yet: it waits in the queue as any gap does.
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 3, 10)));
  auto pending = pool.Pending();
  EXPECT_EQ(pending[addrs_[0]].size(), 4u);  // local: no limit
  EXPECT_EQ(pending[addrs_[1]].size(), 2u);  // remote: its guaranteed slots
  EXPECT_EQ(pool.PendingNonce(addrs_[1]), 2u);
  EXPECT_EQ(Announced().size(), 6u);

  // Once a head includes what was pending there is room again.
  Block next = chain_->AddBlock(&head_, {{addrs_[0], {kRich, 4}}, {addrs_[1], {kRich, 2}}}, {});
  chain_->SetHead(next);
  pool.Reset(next.Header());
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[1], 2, 10)));
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{2, 3}));
}

TEST_F(PoolTest, WhatWasAnnouncedStaysWhenLaterAccountsTakeTheirGuarantee) {
  Config cfg;
  cfg.accountSlots = 2;
  cfg.globalSlots = 4;
  TxPool& pool = NewPool(cfg);
  for (uint64_t n = 0; n < 4; ++n) ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], n, 10)));
  // Each later account still gets its guaranteed slots, over the pool's executable slots; the
  // long run announced before is not cut (its listeners have it, and a cut would hold back the
  // sender's next nonce behind a gap only this pool sees).
  for (int a = 1; a <= 3; ++a) {
    for (uint64_t n = 0; n < 2; ++n) ASSERT_TRUE(pool.AddRemote(Transfer(keys_[a], n, 10)));
  }
  EXPECT_EQ(pool.Stats().pending, 10u);
  EXPECT_EQ(pool.PendingNonce(addrs_[0]), 4u);
  EXPECT_EQ(Announced().size(), 10u);
}

TEST_F(PoolTest, AGapFilledWithoutRoomWaitsUnannouncedForTheNextHead) {
  Config cfg;
  cfg.accountSlots = 1;
  cfg.globalSlots = 2;
  TxPool& pool = NewPool(cfg);
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 0, 10)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 2, 10)));  // a gap: queued
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 1, 10)));  // fills it: the last room goes to 1
  EXPECT_EQ(pool.Stats().pending, 2u);
  EXPECT_EQ(pool.Stats().queued, 1u);
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(pool.PendingNonce(addrs_[0]), 2u);

  Block next = chain_->AddBlock(&head_, {{addrs_[0], {kRich, 2}}}, {});
  chain_->SetHead(next);
  pool.Reset(next.Header());
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{2}));
  EXPECT_EQ(pool.Stats().pending, 1u);
  EXPECT_EQ(pool.Stats().queued, 0u);
}

TEST_F(PoolTest, QueuedBeyondTheAccountLimitIsRefused) {
  Config cfg;
  cfg.accountQueue = 3;
  TxPool& pool = NewPool(cfg);
  for (uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], n, 10)));
  for (uint64_t n = 4; n <= 5; ++n) {
    auto r = pool.AddRemote(Transfer(keys_[0], n, 10));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, ErrorKind::kAccountQueueFull);
    EXPECT_EQ(r.error().message, "account queue limit reached");
  }
  // A replacement of a queued one is no newcomer; the executable nonce is not queued at all.
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 3, 20)));
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 0, 10)));
  EXPECT_EQ(pool.Stats().pending, 4u);
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 5, 10)));
}

TEST_F(PoolTest, AFullQueueRefusesNewcomersOfEveryAccount) {
  Config cfg;
  cfg.globalQueue = 2;
  TxPool& pool = NewPool(cfg);
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 1, 10)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 1, 10)));
  auto r = pool.AddRemote(Transfer(keys_[2], 1, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kPoolOverflow);
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[2], 0, 10)));  // executable: not queued
  EXPECT_EQ(pool.Stats().queued, 2u);
}

TEST_F(PoolTest, ABatchFromOneSenderIsNotQueuedBehindItself) {
  Config cfg;
  cfg.accountQueue = 2;
  TxPool& pool = NewPool(cfg);
  std::vector<Transaction> batch;
  for (uint64_t n = 0; n < 6; ++n) batch.push_back(Transfer(keys_[0], n, 10));
  for (const auto& r : pool.AddRemotes(batch)) EXPECT_TRUE(r);
  EXPECT_EQ(pool.Stats().pending, 6u);
}

TEST_F(PoolTest, NewHeadDropsIncludedAndDemotesWhatBecameUnpayable) {
  TxPool& pool = NewPool();
  for (uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], n, 10)));
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 0, 10, 1)));  // costs 21000 × 10 + 1
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 1, 10, 0)));  // costs 21000 × 10
  (void)Announced();
  // The block includes account 0's first two; account 1 spent its balance elsewhere, down to
  // less than its first transfer costs.
  std::map<Address, AccountState> after{{addrs_[0], {kRich, 2}}, {addrs_[1], {uint256(21000 * 10), 0}}};
  Transactions included{std::make_shared<const Transaction>(Transfer(keys_[0], 0, 10)),
                        std::make_shared<const Transaction>(Transfer(keys_[0], 1, 10))};
  Block next = chain_->AddBlock(&head_, after, included);
  chain_->SetHead(next);
  pool.Reset(next.Header());

  auto content = pool.GetContent();
  ASSERT_EQ(content.pending[addrs_[0]].size(), 1u);
  EXPECT_EQ(content.pending[addrs_[0]][0].Nonce(), 2u);
  EXPECT_FALSE(pool.Get(included[0]->Hash()));
  EXPECT_FALSE(pool.Get(included[1]->Hash()));
  // Account 1: the unpayable nonce 0 is gone; nonce 1, payable but no longer executable, waits.
  EXPECT_EQ(content.pending.count(addrs_[1]), 0u);
  ASSERT_EQ(content.queued[addrs_[1]].size(), 1u);
  EXPECT_EQ(content.queued[addrs_[1]][0].Nonce(), 1u);
  EXPECT_EQ(pool.PendingNonce(addrs_[1]), 0u);
  EXPECT_TRUE(Announced().empty());
  // Filling the gap again promotes it.
  Block refill = chain_->AddBlock(&next, {{addrs_[1], {kRich, 0}}}, {});
  chain_->SetHead(refill);
  pool.Reset(refill.Header());
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 0, 10, 1)));
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0, 1}));
}

TEST_F(PoolTest, ChainHeadEventOnTheMuxResetsThePool) {
  TxPool& pool = NewPool();
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 0, 10)));
  Block next = chain_->AddBlock(&head_, {{addrs_[0], {kRich, 1}}}, {});
  chain_->SetHead(next);
  ASSERT_TRUE(mux_->Post(ChainHeadEvent{next}));
  // The pool applies the event on its own thread.
  for (int i = 0; i < 2000 && pool.Stats().pending != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool.Stats().pending, 0u);
}

TEST_F(PoolTest, ReorgReinjectsTheDroppedBlocksTransactions) {
  TxPool& pool = NewPool();
  const Transaction a = Transfer(keys_[0], 0, 10), b = Transfer(keys_[1], 0, 10);
  Transactions inOld{std::make_shared<const Transaction>(a), std::make_shared<const Transaction>(b)};
  Block old1 = chain_->AddBlock(&head_, {{addrs_[0], {kRich, 1}}, {addrs_[1], {kRich, 1}}}, inOld);
  chain_->SetHead(old1);
  pool.Reset(old1.Header());
  EXPECT_EQ(pool.Stats().pending, 0u);
  // A heavier side chain replaces old1; it includes b but not a.
  Block new1 = chain_->AddBlock(&head_, {{addrs_[1], {kRich, 1}}}, {inOld[1]});
  Block new2 = chain_->AddBlock(&new1, {}, {});
  chain_->SetHead(new2);
  pool.Reset(new2.Header());
  auto content = pool.GetContent();
  ASSERT_EQ(content.pending[addrs_[0]].size(), 1u);
  EXPECT_EQ(content.pending[addrs_[0]][0], a);
  EXPECT_EQ(content.pending.count(addrs_[1]), 0u);
  EXPECT_EQ(Announced(), (std::vector<uint64_t>{0}));
}

TEST_F(PoolTest, RestartReloadsLocalTransactionsFromTheJournal) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("txpool-journal-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
  std::filesystem::create_directories(dir);
  Config cfg;
  cfg.journal = (dir / "transactions.rlp").string();
  {
    TxPool& pool = NewPool(cfg);
    ASSERT_TRUE(pool.AddLocal(Transfer(keys_[0], 0, 10)));
    ASSERT_TRUE(pool.AddLocal(Transfer(keys_[0], 2, 10)));  // queued, kept as well
    ASSERT_TRUE(pool.AddRemote(Transfer(keys_[1], 0, 10)));
    pool_->Stop();
    pool_.reset();
  }
  // A crash in the middle of an append leaves a partial record at the end.
  {
    std::ofstream f(cfg.journal, std::ios::app | std::ios::binary);
    f << "\xf8\x6b\x01";
  }
  TxPool& again = NewPool(cfg);
  auto content = again.GetContent();
  ASSERT_EQ(content.pending[addrs_[0]].size(), 1u);
  ASSERT_EQ(content.queued[addrs_[0]].size(), 1u);
  EXPECT_EQ(content.pending.count(addrs_[1]), 0u);  // remote: not journalled
  // The reloaded account stays local: exempt from the price limit.
  EXPECT_TRUE(again.AddRemote(Transfer(keys_[0], 1, 0)));
  std::filesystem::remove_all(dir);
}

TEST_F(PoolTest, ExpiredQueuedTransactionsOfRemoteAccountsGo) {
  Config cfg;
  cfg.lifetime = std::chrono::seconds(60);
  TxPool& pool = NewPool(cfg);
  ASSERT_TRUE(pool.AddRemote(Transfer(keys_[0], 3, 10)));
  ASSERT_TRUE(pool.AddLocal(Transfer(keys_[1], 3, 10)));
  pool.EvictExpired(std::chrono::steady_clock::now());
  EXPECT_EQ(pool.Stats().queued, 2u);
  pool.EvictExpired(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  auto content = pool.GetContent();
  EXPECT_EQ(content.queued.count(addrs_[0]), 0u);
  EXPECT_EQ(content.queued.count(addrs_[1]), 1u);
}

TEST_F(PoolTest, HeadWithoutReadableStateRefusesInsteadOfFailing) {
  Header broken = head_.Header();
  broken.root[0] ^= 1;  // no such state
  chain_->SetHead(NewBlockWithHeader(broken));
  TxPool& pool = NewPool();
  auto r = pool.AddRemote(Transfer(keys_[0], 0, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInsufficientFunds);
  // A later head with its state brings the pool back.
  pool.Reset(head_.Header());
  EXPECT_TRUE(pool.AddRemote(Transfer(keys_[0], 0, 10)));
}

TEST(InspectText, DescribesRecipientOrCreation) {
  Address to;
  to[19] = 1;
  EXPECT_EQ(InspectText(NewTransaction(0, to, 5, 21000, 7, {})),
            "0x0000000000000000000000000000000000000001: 5 wei + 21000 gas × 7 wei");
  EXPECT_EQ(InspectText(NewContractCreation(0, 0, 53000, 1, {})), "contract creation: 0 wei + 53000 gas × 1 wei");
}

}  // namespace
}  // namespace eth::txpool
