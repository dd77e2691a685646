/*
 * Drives the block in progress through the backend as the application does: reset, header time,
 * transactions, rewards, commit. The tests then read the result from two sides, the chain head for
 * committed blocks and Pending for the unfinished one. They cover rewards by fork, refused
 * transactions, the gas pool, a failed commit, chaining of blocks and the fields and fees of the
 * newer rules. Most start from a Fixture with a record already installed; those that need another
 * genesis or no record build the backend themselves.
 */
#include "ethereum/pending.h"

#include <gtest/gtest.h>

#include "ethereum/testing_service.h"
#include "ethlib/core/gas_limit.h"
#include "ethlib/core/system_calls.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/fee_market.h"

namespace orvane::ethereum {
namespace {

using testing::LogCapture;
using testing::NewTestBackend;
using testing::StandInService;
using testing::TestKey;
using testing::TestSender;

const eth::Address kZero{};
// Differs from the zero address, which is the beneficiary in most tests, so transfers and rewards
// land in separate balances.
const eth::Address kRecipient = eth::Address::FromView(eth::Bytes(20, 0x77));
const eth::uint256 kEther = eth::uint256(1000000000000000000ull);

// The count only reserves list space, so a test may announce more transactions than it gets
// accepted.
types::Header consensusHeader(uint64_t time, uint64_t numTxs = 0) {
  types::Header h;
  h.set_time(time);
  h.set_num_txs(numTxs);
  return h;
}

// The service is declared before the backend because members are initialized in that order and the
// backend is built from the service.
struct Fixture {
  explicit Fixture(const std::string& fork = "Byzantium", uint64_t gasLimit = 8000000)
      : service(StandInService::New(fork, eth::uint256(1) << 100, gasLimit)),
        backend(NewTestBackend(service)) {
    // A constructor cannot use the ASSERT macros, so a failed reset is reported here without
    // ending the test.
    EXPECT_TRUE(backend->ResetWork(kZero));
  }
  eth::BlockChain& chain() { return service->BlockChain(); }
  std::shared_ptr<StandInService> service;
  std::shared_ptr<Backend> backend;
};

// The beneficiary's balance has to equal exactly one reward, so a missing or a doubled credit
// would both show. Under Byzantium that is 3 times 10^18 wei.
TEST(BlockInProgress, EmptyBlockStillYieldsABlockAndTheForkRewardGoesToTheBeneficiary) {
  struct Case {
    const char* fork;
    uint64_t ether;
  } cases[] = {{"Frontier", 5}, {"Homestead", 5}, {"Byzantium", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fork);
    Fixture f(c.fork);
    // Any time above the genesis time of 0 passes the header check.
    auto h = consensusHeader(10);
    ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
    ASSERT_TRUE(f.backend->AccumulateRewards(nullptr));
    auto hash = f.backend->Commit(kZero);
    ASSERT_TRUE(hash) << hash.error().message;
    eth::Block head = f.chain().CurrentBlock();
    EXPECT_EQ(head.Hash(), *hash);
    EXPECT_EQ(head.Number(), 1u);
    EXPECT_EQ(head.GasUsed(), 0u);
    EXPECT_EQ(head.Time(), 10u);
    EXPECT_EQ(head.TxHash(), eth::DeriveTransactionsRoot({}));
    EXPECT_EQ(head.ReceiptHash(), eth::DeriveReceiptsRoot({}));
    // Commit has to return the block's hash, not the state root it computes on the way.
    EXPECT_NE(*hash, head.Root());
    auto state = f.chain().State();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->GetBalance(kZero), kEther * eth::uint256(c.ether));
  }
}

// The account's next nonce is 0, so nonce 5 is refused before the index or the lists change. The
// second transaction then becomes the only one in the block.
TEST(BlockInProgress, WrongNonceIsRefusedAndTheNextValidTransactionTakesIndexZero) {
  Fixture f;
  auto h = consensusHeader(10, 2);
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  EXPECT_FALSE(f.backend->DeliverTx(f.service->Tx(5, kRecipient)));
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(0, kRecipient)));
  auto [block, state] = f.backend->Pending().Pending();
  ASSERT_EQ(block.Transactions().size(), 1u);
  EXPECT_EQ(block.Transactions()[0]->Nonce(), 0u);
  ASSERT_TRUE(f.backend->AccumulateRewards(nullptr));
  ASSERT_TRUE(f.backend->Commit(kZero));
  auto receipts = f.chain().GetReceiptsByHash(f.chain().CurrentBlock().Hash());
  ASSERT_TRUE(receipts);
  ASSERT_EQ(receipts->size(), 1u);
  // Building the same transfer again gives the same hash, which identifies the stored receipt as
  // that of the accepted transaction.
  EXPECT_EQ(receipts->front().txHash, f.service->Tx(0, kRecipient).Hash());
}

TEST(BlockInProgress, GasPoolBoundsTheBlockAndInvalidTransactionsLeaveNoTrace) {
  // The small genesis limit leaves room for only a few transfers, so the pool's bound can be
  // reached with plain transactions.
  Fixture f("Byzantium", 50000);
  const uint64_t limit = f.backend->GasLimit();
  EXPECT_EQ(limit, eth::CalcGasLimit(50000, 0));
  auto h = consensusHeader(10, 3);
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(0, kRecipient, 1, 30000)));
  // The transfer asks for 30000 gas but uses 21000; the other 9000 go back to the pool.
  EXPECT_EQ(f.backend->GasLimit(), limit - 21000);
  auto balanceBefore = f.backend->Pending().Pending().second->GetBalance(TestSender());
  // Does not fit in what is left of the pool: refused, nothing taken.
  auto tooBig = f.backend->DeliverTx(f.service->Tx(1, kRecipient, 1, limit));
  // The transaction asks for the full limit while only limit - 21000 is left, so the pool turns it
  // down before execution.
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message, "gas limit reached");
  // Below its intrinsic gas: refused, and neither the sender nor the pool is charged.
  EXPECT_FALSE(f.backend->DeliverTx(f.service->Tx(1, kRecipient, 1, 20000)));
  EXPECT_EQ(f.backend->GasLimit(), limit - 21000);
  EXPECT_EQ(f.backend->Pending().Pending().second->GetBalance(TestSender()), balanceBefore);
  // A smaller one still fits.
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(1, kRecipient, 1, 21000)));
  EXPECT_EQ(f.backend->Pending().Pending().first.Transactions().size(), 2u);
}

TEST(BlockInProgress, CommitWithTheParentsTimeFailsAndKeepsTheBlockInProgress) {
  Fixture f;
  LogCapture logs;
  // A block has to be later than its parent, so time 0 passes the update and the execution and
  // fails only at insertion.
  auto h = consensusHeader(0, 1);  // genesis time
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(0, kRecipient)));
  ASSERT_TRUE(f.backend->AccumulateRewards(nullptr));
  auto r = f.backend->Commit(kZero);
  ASSERT_FALSE(r);
  // The log line shows that the failure came from the insertion and not from the state commit
  // before it.
  EXPECT_EQ(logs.Count("INFO Error inserting ethereum block in chain err="), 1u);
  EXPECT_EQ(f.chain().CurrentBlock().Number(), 0u);
  // Still installed with its transaction.
  auto [block, state] = f.backend->Pending().Pending();
  EXPECT_EQ(block.Number(), 1u);
  EXPECT_EQ(block.Transactions().size(), 1u);
  // The nonce of 1 shows that the kept record still holds the state after the transfer, not just
  // the transaction list.
  EXPECT_EQ(state->GetNonce(TestSender()), 1u);
}

TEST(BlockInProgress, PendingIsACopyOfTheTransactionsAppliedSoFar) {
  Fixture f;
  auto h = consensusHeader(10, 2);
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(0, kRecipient, 7)));
  // This snapshot is taken between two transfers of 7 wei. It has to keep one transaction and a
  // balance of 7 after the second is applied, while a new query shows two and 14.
  auto [block1, state1] = f.backend->Pending().Pending();
  ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(1, kRecipient, 7)));
  EXPECT_EQ(block1.Transactions().size(), 1u);
  EXPECT_EQ(state1->GetBalance(kRecipient), eth::uint256(7));
  EXPECT_EQ(state1->GetNonce(TestSender()), 1u);
  auto [block2, state2] = f.backend->Pending().Pending();
  EXPECT_EQ(block2.Transactions().size(), 2u);
  EXPECT_EQ(state2->GetBalance(kRecipient), eth::uint256(14));
  EXPECT_EQ(block2.Number(), 1u);
}

// Only the fixture calls ResetWork; blocks 2 and 3 rely on the record that the previous Commit
// installed. Times run 10, 20, 30 and nonces 0, 1, 2, so each round is valid only on top of the
// one before.
TEST(BlockInProgress, NextBlockBuildsOnTheCommittedOne) {
  Fixture f;
  LogCapture logs;
  for (uint64_t i = 1; i <= 3; ++i) {
    auto h = consensusHeader(10 * i, 1);
    ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
    ASSERT_TRUE(f.backend->DeliverTx(f.service->Tx(i - 1, kRecipient)));
    ASSERT_TRUE(f.backend->AccumulateRewards(nullptr));
    auto hash = f.backend->Commit(kZero);
    ASSERT_TRUE(hash);
    // Right after a commit the pending block is already the next one: in round 1 it has number 2,
    // the new head as its parent and no transactions.
    auto [next, st] = f.backend->Pending().Pending();
    EXPECT_EQ(next.ParentHash(), *hash);
    EXPECT_EQ(next.Number(), i + 1);
    EXPECT_TRUE(next.Transactions().empty());
  }
  EXPECT_EQ(logs.Count("INFO Committing block stateHash="), 3u);
}

TEST(BlockInProgress, OperationsWithoutABlockInProgressFailCleanly) {
  auto service = StandInService::New();
  // Construction installs no record, so the four operations below have nothing to work on and the
  // remaining gas reads as 0.
  auto backend = NewTestBackend(service);
  auto h = consensusHeader(10);
  EXPECT_FALSE(backend->UpdateHeaderWithTimeInfo(&h));
  EXPECT_FALSE(backend->DeliverTx(service->Tx(0, kRecipient)));
  EXPECT_FALSE(backend->AccumulateRewards(nullptr));
  EXPECT_FALSE(backend->Commit(kZero));
  EXPECT_EQ(backend->GasLimit(), 0u);
  // Before the first reset the head stands in for the pending block.
  auto [block, state] = backend->Pending().Pending();
  EXPECT_EQ(block.Hash(), service->BlockChain().CurrentBlock().Hash());
  ASSERT_TRUE(state);
  // A header-less begin leaves the block untouched and says why.
  ASSERT_TRUE(backend->ResetWork(kZero));
  // A record exists by now, so the missing header alone causes this refusal.
  EXPECT_FALSE(backend->UpdateHeaderWithTimeInfo(nullptr));
}

TEST(BlockInProgress, NoTransactionsStillSetsTimeAndDifficulty) {
  Fixture f;
  auto h = consensusHeader(42, 0);
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  // Both values are visible without a commit, because the time update writes them straight into
  // the record that Pending seals.
  auto [block, state] = f.backend->Pending().Pending();
  EXPECT_EQ(block.Time(), 42u);
  // Nothing has been committed, so the current head is still the parent the record was built on.
  // Before the merge the engine's difficulty stays as calculated.
  EXPECT_EQ(block.Difficulty(),
            f.service->engine.CalcDifficulty(f.chain(), 42, f.chain().CurrentBlock().Header()));
}

// A chain under the newest rules from block 0, with the beacon-roots contract in place.
std::shared_ptr<StandInService> cancunService() {
  // The contract goes into the genesis because the system call at the start of a block stores the
  // time through its code; at an address without code it would leave nothing to check.
  eth::Genesis g;
  g.config = *eth::ChainConfigForTestFork("Cancun");
  g.gasLimit = 8000000;
  g.alloc[TestSender()].balance = eth::uint256(1) << 100;
  g.alloc[eth::BeaconRootsAddress()].code = eth::BeaconRootsCode();
  g.alloc[eth::BeaconRootsAddress()].nonce = eth::kBeaconRootsNonce;
  return StandInService::FromGenesis(std::move(g));
}

// Makes a signed plain transfer of 1000 wei. The gas price field carries the fee cap in this
// transaction type, and 21000 gas is exactly what the transfer uses, so the fee sums contain no
// refund.
eth::Transaction feeMarketTx(const eth::ChainConfig& config, uint64_t nonce, const eth::uint256& feeCap,
                             const eth::uint256& tip) {
  eth::TxData d;
  d.type = eth::kDynamicFeeTxType;
  d.chainId = *config.chainId;
  d.nonce = nonce;
  d.gasPrice = feeCap;
  d.gasTipCap = tip;
  d.gas = 21000;
  d.to = kRecipient;
  d.value = 1000;
  return *eth::SignTx(eth::Transaction(d), eth::MakeSigner(config, 1, 1), TestKey());
}

TEST(BlockInProgress, NewerRulesShapeEveryBlockAndTheFeeIsSplitIntoBurnAndTip) {
  auto service = cancunService();
  ASSERT_TRUE(service);
  auto backend = NewTestBackend(service);
  // An account of its own for the producer keeps the tip apart from every other balance.
  const eth::Address producer = eth::Address::FromView(eth::Bytes(20, 0xcb));
  // The first block takes its beneficiary from this reset; the address given to Commit applies to
  // the block that follows.
  ASSERT_TRUE(backend->ResetWork(producer));
  eth::BlockChain& chain = service->BlockChain();
  // The genesis block is kept because CurrentBlock returns the new head after the commit, while
  // the expected values derive from the parent.
  const eth::Block genesis = chain.CurrentBlock();
  const eth::uint256 baseFee = eth::CalcBaseFee(genesis.Header());
  // A cap of twice the base fee leaves room for the whole tip, so the price per gas is the base
  // fee plus 2.
  const eth::uint256 tip(2), feeCap = baseFee * eth::uint256(2);

  auto h = consensusHeader(12, 1);
  ASSERT_TRUE(backend->UpdateHeaderWithTimeInfo(&h));
  ASSERT_TRUE(backend->DeliverTx(feeMarketTx(service->ChainConfig(), 0, feeCap, tip)));
  ASSERT_TRUE(backend->AccumulateRewards(nullptr));
  auto hash = backend->Commit(producer);
  ASSERT_TRUE(hash) << hash.error().message;

  const eth::Block b1 = chain.CurrentBlock();
  const eth::Header& h1 = b1.Header();
  EXPECT_EQ(h1.baseFee, baseFee);
  EXPECT_EQ(h1.withdrawalsRoot, eth::kEmptyRootHash);
  // The list has to be present and empty; a missing list would not match the header's withdrawals
  // root.
  ASSERT_TRUE(b1.Withdrawals().has_value());
  EXPECT_TRUE(b1.Withdrawals()->empty());
  EXPECT_EQ(h1.blobGasUsed, 0u);
  EXPECT_EQ(h1.excessBlobGas, eth::CalcExcessBlobGas(genesis.Header()));
  EXPECT_EQ(h1.parentBeaconRoot, eth::Hash());
  EXPECT_TRUE(h1.difficulty.IsZero());
  EXPECT_EQ(h1.mixDigest, eth::Keccak256(genesis.Hash().View()));

  // The sender pays base fee and tip for every unit of gas; only the tip reaches the producer,
  // who earns no block reward after the merge; the base fee is gone.
  auto state = chain.State();
  ASSERT_TRUE(state);
  const eth::uint256 gas(21000);
  // 21000 gas at a tip of 2 wei gives the producer 42000 wei, and a block reward on top would
  // break the equality.
  EXPECT_EQ((*state)->GetBalance(producer), gas * tip);
  EXPECT_EQ((*state)->GetBalance(kRecipient), eth::uint256(1000));
  EXPECT_EQ((*state)->GetBalance(TestSender()),
            (eth::uint256(1) << 100) - gas * (baseFee + tip) - eth::uint256(1000));
  // The beacon-roots call ran before the transaction: the block time sits in its ring.
  EXPECT_EQ((*state)->GetState(eth::BeaconRootsAddress(), eth::uint256(12 % 8191)), eth::uint256(12));

  // The next block derives its base fee from this one, and its randomness differs.
  auto h2 = consensusHeader(13, 0);
  ASSERT_TRUE(backend->UpdateHeaderWithTimeInfo(&h2));
  ASSERT_TRUE(backend->AccumulateRewards(nullptr));
  ASSERT_TRUE(backend->Commit(producer));
  const eth::Header h2head = chain.CurrentBlock().Header();
  EXPECT_EQ(h2head.baseFee, eth::CalcBaseFee(h1));
  EXPECT_NE(*h2head.baseFee, *h1.baseFee);  // the first block was below its target
  EXPECT_NE(h2head.mixDigest, h1.mixDigest);
  // The digest comes from the hash of block 1, the parent, so a replay of the chain computes the
  // same value.
  EXPECT_EQ(h2head.mixDigest, eth::Keccak256(b1.Hash().View()));
}

TEST(BlockInProgress, FeeCapBelowTheBaseFeeIsRefused) {
  auto service = cancunService();
  auto backend = NewTestBackend(service);
  ASSERT_TRUE(backend->ResetWork(kZero));
  const eth::uint256 baseFee = eth::CalcBaseFee(service->BlockChain().CurrentBlock().Header());
  auto h = consensusHeader(12, 1);
  ASSERT_TRUE(backend->UpdateHeaderWithTimeInfo(&h));
  // The cap misses the base fee by 1 wei. With a tip of 0 the tip cannot exceed the cap, which
  // leaves the base fee as the reason for the refusal.
  auto r = backend->DeliverTx(feeMarketTx(service->ChainConfig(), 0, baseFee - eth::uint256(1), eth::uint256(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, eth::kErrFeeCapTooLow);
}

}  // namespace
}  // namespace orvane::ethereum
