/*
 * Tests the application by calling its methods directly, over a test chain service and with no
 * socket. AppFixture wires service, backend and application together, with a Recorder as strategy
 * on request, and the helpers sign transactions or alter their signatures. The admission tests
 * compare exact codes and logs and show that CheckTx reads the committed state. The application
 * tests drive blocks through BeginBlock, DeliverTx, EndBlock and Commit, then inspect the chain,
 * the captured log or the recorder.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "ethereum/testing_service.h"
#include "ethlib/common/hex.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/types/fee_market.h"
#include "vantor/types/messages.h"

namespace orvane::app {
namespace {

using ethereum::testing::LogCapture;
using ethereum::testing::NewTestBackend;
using ethereum::testing::StandInService;
using ethereum::testing::TestKey;
using ethereum::testing::TestSender;

const eth::Address kRecipient = eth::Address::FromView(eth::Bytes(20, 0x77));
// Not zero, so a block naming it cannot be confused with one built without a strategy, whose
// coinbase is the zero address.
const eth::Address kBeneficiary = eth::Address::FromView(eth::Bytes(20, 0xbe));

// RecordingStrategy pays kBeneficiary and records every hook call.
struct Recorder : ::types::MinerRewardStrategy, ::types::ValidatorsStrategy {
  // The count shows when the application asks: once at construction and once per Commit.
  eth::Address Receiver() override {
    ++receiverCalls;
    return kBeneficiary;
  }
  // Nonces in order of arrival are enough to tell which deliveries reached the hook.
  void CollectTx(const eth::Transaction& tx) override { collected.push_back(tx.Nonce()); }
  std::vector<::types::Validator> GetUpdatedValidators() override {
    ::types::Validator v;
    // A fixed diff, so a test can tell it from the empty answer given without a strategy.
    v.set_pubkey("pk");
    v.set_power(9);
    return {v};
  }
  // Keeps just the number of validators handed over by InitChain.
  void SetValidators(const std::vector<::types::Validator>& v) override { initial = v.size(); }
  int receiverCalls = 0;
  std::vector<uint64_t> collected;
  size_t initial = 0;
};

// One application over its own chain. The RPC client is null, so these tests must stay away from
// Query. Without a strategy, recorder stays null and must not be read.
struct AppFixture {
  // The default argument is evaluated at each construction, so fixtures made without a service do
  // not share a chain.
  explicit AppFixture(std::shared_ptr<StandInService> s = StandInService::New(),
                      bool withStrategy = false)
      : service(std::move(s)), backend(NewTestBackend(service)) {
    std::shared_ptr<::types::Strategy> strategy;
    if (withStrategy) {
      recorder = std::make_shared<Recorder>();
      // One Recorder fills both halves of the strategy, and the fixture keeps a pointer to it for
      // reading the records afterwards.
      strategy = std::make_shared<::types::Strategy>(::types::Strategy{recorder, recorder});
    }
    auto made = NewOrvaneApplication(backend, nullptr, strategy);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(made.err);
    app = made.app;
  }
  ::types::Result check(const eth::Transaction& tx) { return app->CheckTx(tx.Encode()); }
  // The time must be later than the parent block's, or the following Commit is refused, as the
  // failed-commit test shows.
  void begin(uint64_t time, uint64_t numTxs = 0) {
    ::types::Header h;
    h.set_time(time);
    h.set_num_txs(numTxs);
    // The block hash may be empty because BeginBlock ignores it.
    app->BeginBlock({}, &h);
  }
  // Must stay declared before backend: members are initialised in declaration order, and backend
  // is built from service.
  std::shared_ptr<StandInService> service;
  std::shared_ptr<ethereum::Backend> backend;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<OrvaneApplication> app;
};

// Signs with the funded test account's key unless a case needs another sender.
eth::Transaction sign(const eth::Transaction& tx, const eth::Signer& signer,
                      const eth::PrivateKey& key = TestKey()) {
  return *eth::SignTx(tx, signer, key);
}

// The order n of the secp256k1 group. Valid r and s lie between 1 and n - 1, so s equal to n is
// the smallest value too large.
eth::uint256 curveOrder() {
  return eth::uint256::FromBigEndian(
      *eth::FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141"));
}

// withHighS mirrors the signature into the upper half of the curve order (still valid for
// recovery, with the parity of v flipped).
eth::Transaction withHighS(const eth::Transaction& tx) {
  eth::TxData d = tx.Fields();
  // Negating s modulo n gives the second valid signature for the same message and key; a low s
  // becomes a high one.
  d.s = curveOrder() - d.s;
  // Swaps the two values of a parity pair: 27 and 28, or 37 and 38 on chain 1. It expects a legacy
  // v, since an even v is lowered by one and a zero would wrap.
  d.v = (d.v.Low64() % 2 == 0) ? d.v - eth::uint256(1) : d.v + eth::uint256(1);
  return eth::Transaction(d);
}

// Leaves v alone, so the transaction keeps its signing scheme and only the range of r and s is put
// to the test.
eth::Transaction withRS(const eth::Transaction& tx, eth::uint256 r, eth::uint256 s) {
  eth::TxData d = tx.Fields();
  d.r = r;
  d.s = s;
  return eth::Transaction(d);
}

// One admission case: the transaction, the code and the log it must get.
struct AdmissionCase {
  std::string name;
  eth::Transaction tx;
  ::types::CodeType code;
  // Compared whole, not by prefix; empty for an admitted transaction.
  std::string log;
};

// Cases sit on both sides of each limit, and the one that breaks two rules at once fixes which is
// reported first.
TEST(Admission, CodesAndLogsInCheckOrder) {
  // 42100 pays for exactly one plain transfer of 100 at price 2; a value of 101 costs 42101 and is
  // one short.
  const eth::uint256 balance = 21000 * 2 + 100;  // gas price 2, value 100, gas 21000
  // An account nonce of 5 leaves room for a lower nonce, 4, to be refused and a higher one, 100,
  // to pass.
  AppFixture f(StandInService::New("Byzantium", balance, 8000000, /*nonce=*/5));
  // Read from the backend so that the boundary cases use the real remainder, and compared again at
  // the end.
  const uint64_t gasLeft = f.backend->GasLimit();
  const eth::Signer eip155 = eth::MakeSigner(f.service->ChainConfig(), 1);
  // These signatures carry no chain id. The cases show the difference it makes: a high s passes
  // here but is refused on a protected transaction.
  const eth::Signer frontier = eth::Signer::Frontier();
  // Cases whose gas would cost more than the balance at price 2 pass price 0, so funds cannot
  // decide them: 53000 gas would otherwise cost 106000 against 42100.
  auto tx = [&](uint64_t nonce, eth::uint256 value, uint64_t gas, eth::uint256 price = 2,
                eth::Bytes data = {}, bool create = false) {
    auto raw = create ? eth::NewContractCreation(nonce, value, gas, price, data)
                      : eth::NewTransaction(nonce, kRecipient, value, gas, price, data);
    return sign(raw, eip155);
  };
  // The private key 7, whose address has no account on this chain. That alone gets it refused,
  // although its transaction costs nothing.
  const eth::PrivateKey stranger = *eth::PrivateKey::FromHex(std::string(63, '0') + "7");
  const eth::uint256 limit(8000000);
  // The figures follow from the gas rules: creation is 21000 + 32000 = 53000, and data 00 00 01
  // adds 4 + 4 + 68 = 76. In the case with two faults the cost is 10000000 + 20000 * 2 = 10040000.
  const AdmissionCase cases[] = {
      {"passes", tx(5, 100, 21000), ::types::OK, ""},
      {"nonce above the account's passes", tx(100, 100, 21000), ::types::OK, ""},
      {"nonce below", tx(4, 100, 21000), ::types::BadNonce, "Error bad nonce;Got: 4, Current: 5"},
      {"unknown sender, even at zero cost",
       sign(eth::NewTransaction(0, kRecipient, 0, 21000, 0, {}), eip155, stranger),
       ::types::BaseUnknownAddress, "Error (base) unknown address;invalid sender"},
      {"gas equal to what the block has left", tx(5, 0, gasLeft, 0), ::types::OK, ""},
      {"one more than the block has left", tx(5, 0, gasLeft + 1, 0), ::types::InternalError,
       "Internal error;gas limit reached"},
      {"balance one short", tx(5, 101, 21000), ::types::InsufficientFunds,
       "Insufficient funds;Current balance: 42100, tx cost: 42101"},
      {"balance and gas both too low: funds first", tx(5, 10000000, 20000),
       ::types::InsufficientFunds, "Insufficient funds;Current balance: 42100, tx cost: 10040000"},
      {"intrinsic gas 21000 exactly", tx(5, 0, 21000), ::types::OK, ""},
      {"intrinsic gas one short", tx(5, 0, 20999), ::types::BaseInsufficientFees,
       "intrinsic gas too low"},
      {"creation needs 53000", tx(5, 0, 53000, 0, {}, true), ::types::OK, ""},
      {"creation one short", tx(5, 0, 52999, 0, {}, true), ::types::BaseInsufficientFees,
       "intrinsic gas too low"},
      {"data 00 00 01 adds 76", tx(5, 0, 21076, 0, {0, 0, 1}), ::types::OK, ""},
      {"data 00 00 01 one short", tx(5, 0, 21075, 0, {0, 0, 1}), ::types::BaseInsufficientFees,
       "intrinsic gas too low"},
      {"gas price zero: the cost is the value", tx(5, 42100, 21000, 0), ::types::OK, ""},
      {"unprotected", sign(eth::NewTransaction(5, kRecipient, 0, 21000, 0, {}), frontier),
       ::types::OK, ""},
      {"unprotected with high s", withHighS(sign(eth::NewTransaction(5, kRecipient, 0, 21000, 0, {}), frontier)),
       ::types::OK, ""},
      {"protected with high s", withHighS(tx(5, 0, 21000, 0)), ::types::BaseInvalidSignature,
       "Error (base) invalid signature;invalid sender"},
      {"protected for another chain", sign(eth::NewTransaction(5, kRecipient, 0, 21000, 0, {}), eth::Signer::EIP155(977)),
       ::types::OK, ""},
      {"r zero", withRS(tx(5, 0, 21000, 0), 0, 1), ::types::BaseInvalidSignature,
       "Error (base) invalid signature;invalid sender"},
      {"s at the curve order, unprotected",
       withRS(sign(eth::NewTransaction(5, kRecipient, 0, 21000, 0, {}), frontier), 1, curveOrder()),
       ::types::BaseInvalidSignature, "Error (base) invalid signature;invalid sender"},
  };
  (void)limit;
  // One fixture serves all the cases, which works only because admission changes nothing; the
  // checks after the loop confirm it.
  for (const auto& c : cases) {
    auto r = f.check(c.tx);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Log;
    EXPECT_EQ(r.Log, c.log) << c.name;
    EXPECT_TRUE(r.Data.empty()) << c.name;
  }
  // Admission changed nothing.
  auto st = f.service->BlockChain().State();
  EXPECT_EQ((*st)->GetNonce(TestSender()), 5u);
  EXPECT_EQ((*st)->GetBalance(TestSender()), balance);
  EXPECT_EQ(f.backend->GasLimit(), gasLeft);
}

// Nonce and value keep their defaults. The signer is bound to chain 1 and has to agree with the
// chainId field set here.
eth::Transaction typedTx(uint8_t type, uint64_t gas, eth::uint256 feeCap, eth::uint256 tip,
                         eth::Bytes data = {}) {
  eth::TxData d;
  d.type = type;
  d.chainId = 1;
  // The fee cap travels in the gasPrice field; for an access list transaction that is simply its
  // gas price.
  d.gasPrice = feeCap;
  d.gasTipCap = tip;
  d.gas = gas;
  d.to = kRecipient;
  d.data = std::move(data);
  // A blob transaction must name at least one hash that starts with the version byte. Giving it
  // one makes the expected refusal about blobs as such, not about a malformed list.
  if (type == eth::kBlobTxType) {
    eth::Hash h;
    h[0] = eth::kBlobCommitmentVersionKZG;
    d.blobHashes = {h};
  }
  return sign(eth::Transaction(d), eth::Signer::Cancun(1));
}

TEST(Admission, TypedTransactionsUnderTheRulesOfTheNextBlock) {
  AppFixture f(StandInService::New("Cancun"));
  const eth::uint256 gwei(1'000'000'000);
  // Computed from the head's header, so it is the base fee of the block after the head. A cap
  // equal to it passes and one wei less is refused.
  const eth::uint256 baseFee = eth::CalcBaseFee(f.service->BlockChain().CurrentBlock().Header());
  const auto invalidInput = [](const std::string& why) { return ::types::ErrBaseInvalidInput.Log + ";" + why; };
  const AdmissionCase cases[] = {
      {"fee market", typedTx(eth::kDynamicFeeTxType, 21000, gwei * 2, 1), ::types::OK, ""},
      {"access list", typedTx(eth::kAccessListTxType, 21000, gwei, 0), ::types::OK, ""},
      {"blob", typedTx(eth::kBlobTxType, 21000, gwei * 2, 1), ::types::BaseInvalidInput,
       invalidInput("blob transactions are not accepted: this chain carries no blobs")},
      {"fee cap at the base fee", typedTx(eth::kDynamicFeeTxType, 21000, baseFee, 0), ::types::OK, ""},
      {"fee cap below the base fee", typedTx(eth::kDynamicFeeTxType, 21000, baseFee - 1, 0),
       ::types::BaseInsufficientGasPrice,
       ::types::ErrBaseInsufficientGasPrice.Log + ";max fee per gas less than block base fee"},
      {"tip above the fee cap", typedTx(eth::kDynamicFeeTxType, 21000, gwei * 2, gwei * 3),
       ::types::BaseInvalidInput, invalidInput("max priority fee per gas higher than max fee per gas")},
      // Calldata at the Istanbul price: 16 per non-zero byte, not 68.
      {"istanbul calldata", typedTx(eth::kDynamicFeeTxType, 21016, gwei * 2, 1, {1}), ::types::OK, ""},
      {"istanbul calldata one short", typedTx(eth::kDynamicFeeTxType, 21015, gwei * 2, 1, {1}),
       ::types::BaseInsufficientFees, "intrinsic gas too low"},
  };
  for (const auto& c : cases) {
    auto r = f.check(c.tx);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Log;
    EXPECT_EQ(r.Log, c.log) << c.name;
  }
  // A typed transaction reaches a block too.
  f.begin(10, 1);
  // Nonce 0 is still free although the cases above used it, because admission consumes nothing.
  EXPECT_TRUE(f.app->DeliverTx(typedTx(eth::kDynamicFeeTxType, 21000, gwei * 2, 1).Encode()).IsOK());
}

TEST(Admission, TypedTransactionsBeforeTheirRulesAreRefused) {
  AppFixture f;  // Byzantium
  auto r = f.check(typedTx(eth::kDynamicFeeTxType, 21000, 10, 1));
  // The bytes decode well enough; it is the admission check that refuses the type, hence this code
  // and not EncodingError.
  EXPECT_EQ(r.Code, ::types::BaseInvalidInput);
  EXPECT_EQ(r.Log, ::types::ErrBaseInvalidInput.Log + ";transaction type not supported");
}

TEST(Admission, DecodingFailuresAndTrailingBytes) {
  AppFixture f;
  LogCapture logs;
  auto empty = f.app->CheckTx({});
  EXPECT_EQ(empty.Code, ::types::EncodingError);
  // Finding the prefix at position 0 is a starts-with test; the decoder's own message after the
  // semicolon is left open.
  EXPECT_EQ(empty.Log.rfind("Encoding error;", 0), 0u) << empty.Log;
  // CheckTx logs its line even when nothing could be decoded, whereas DeliverTx logs only a
  // decoded transaction.
  EXPECT_EQ(logs.Count("INFO Received CheckTx tx=<nil>"), 1u);
  auto tx = f.service->Tx(0, kRecipient);
  eth::Bytes padded = tx.Encode();
  // Two bytes after a complete transaction. Decoding stops at the end of the first one, so the
  // answer must equal that for the unpadded bytes.
  padded.push_back(0xc0);
  padded.push_back(0x01);
  EXPECT_EQ(f.app->CheckTx(padded), f.check(tx));
  EXPECT_TRUE(f.check(tx).IsOK());
}

// Preparing a transaction ahead (recovering its sender) changes no answer: admission and
// delivery give the same result whether or not the preparation ran first, for good and bad
// transactions alike; requests other than transactions have nothing to prepare.
TEST(Application, PreparationChangesNoAnswer) {
  // Supplies the transactions and the requests with nothing to prepare; no block is run on it.
  AppFixture probe;
  const eth::Transaction good = probe.service->Tx(0, kRecipient);
  eth::Bytes padded = good.Encode();
  padded.push_back(0xc0);
  const struct {
    std::string name;
    eth::Bytes bytes;
  } cases[] = {
      {"signed", good.Encode()},
      {"high s", withHighS(good).Encode()},
      {"bad r", withRS(good, eth::uint256(0), eth::uint256(1)).Encode()},
      {"trailing bytes", padded},
      {"not a transaction", {0x01, 0x02, 0x03}},
  };
  for (const auto& c : cases) {
    // Two new applications per case, alike except for the preparation, so any difference in the
    // answers must come from it.
    AppFixture plain, prepared;
    for (auto request : {::types::ToRequestCheckTx(c.bytes), ::types::ToRequestDeliverTx(c.bytes)}) {
      auto work = prepared.app->Prepare(request);
      // Work is offered even for bytes that are not a transaction, so Prepare does not report a
      // decoding failure here.
      ASSERT_TRUE(work) << c.name;
      // Run to the end on this thread before the operations, so the outcome does not depend on
      // timing.
      work();
    }
    EXPECT_EQ(prepared.app->CheckTx(c.bytes), plain.app->CheckTx(c.bytes)) << c.name;
    // Delivery needs a block begun on both sides, with the same time.
    prepared.begin(10, 1);
    plain.begin(10, 1);
    EXPECT_EQ(prepared.app->DeliverTx(c.bytes), plain.app->DeliverTx(c.bytes)) << c.name;
  }
  EXPECT_FALSE(probe.app->Prepare(::types::ToRequestCommit()));
  // Empty transaction bytes give no work, just like a request that carries no transaction.
  EXPECT_FALSE(probe.app->Prepare(::types::ToRequestCheckTx({})));
}

TEST(Admission, GasLeftFollowsTheBlockInProgress) {
  AppFixture f;
  const uint64_t left = f.backend->GasLimit();
  f.begin(10, 1);
  ASSERT_TRUE(f.app->DeliverTx(f.service->Tx(0, kRecipient).Encode()).IsOK());
  // The delivery used 21000, so left - 21000 is exactly what remains and left - 20999 is one too
  // many. Price 0 keeps the balance out of it, and nonce 1 passes because a nonce above the
  // account's is admitted.
  EXPECT_EQ(f.check(f.service->Tx(1, kRecipient, 0, left - 21000, 0)).Code, ::types::OK);
  EXPECT_EQ(f.check(f.service->Tx(1, kRecipient, 0, left - 20999, 0)).Log,
            "Internal error;gas limit reached");
  // Admission reads the committed state: the delivered nonce 0 still passes.
  EXPECT_TRUE(f.check(f.service->Tx(0, kRecipient)).IsOK());
}

// Admission reads the head's state: between commits the committed state (not the block in
// progress), and after each commit the new head's.
TEST(Admission, FollowsTheHeadAcrossCommits) {
  AppFixture f;
  for (uint64_t n = 0; n < 3; ++n) {
    // Before block n + 1 the committed nonce is n, so this transaction is the next in line.
    EXPECT_TRUE(f.check(f.service->Tx(n, kRecipient)).IsOK()) << n;
    f.begin(10 * (n + 1), 1);
    ASSERT_TRUE(f.app->DeliverTx(f.service->Tx(n, kRecipient).Encode()).IsOK());
    // The same transaction still passes after delivery, because its effect is only in the block in
    // progress.
    EXPECT_TRUE(f.check(f.service->Tx(n, kRecipient)).IsOK()) << n;
    f.app->EndBlock(n + 1);
    ASSERT_TRUE(f.app->Commit().IsOK());
    // Commit moved the account's nonce on, so the repeat is now refused; in the first round the
    // log reads Got: 0, Current: 1.
    EXPECT_EQ(f.check(f.service->Tx(n, kRecipient)).Log,
              "Error bad nonce;Got: " + std::to_string(n) + ", Current: " + std::to_string(n + 1));
  }
}

TEST(Application, DeliverTxResults) {
  AppFixture f(StandInService::New(), /*withStrategy=*/true);
  LogCapture logs;
  f.begin(10, 3);
  auto bad = f.app->DeliverTx({});
  EXPECT_EQ(bad.Code, ::types::EncodingError);
  EXPECT_EQ(bad.Log.rfind("Encoding error;", 0), 0u);
  EXPECT_EQ(logs.Count("INFO Got DeliverTx"), 0u);
  // The account is at nonce 0. Admission lets such a gap through, but delivery does not.
  auto rejected = f.app->DeliverTx(f.service->Tx(3, kRecipient).Encode());
  EXPECT_EQ(rejected.Code, ::types::InternalError);
  EXPECT_EQ(rejected.Log, "Internal error;nonce too high");
  EXPECT_EQ(logs.Count("WARN DeliverTx error err=nonce too high"), 1u);
  // Admission would refuse this one (gas below intrinsic); delivery leaves the verdict to the
  // backend, which refuses it too.
  EXPECT_EQ(f.app->DeliverTx(f.service->Tx(0, kRecipient, 1, 20000).Encode()).Code,
            ::types::InternalError);
  EXPECT_TRUE(f.app->DeliverTx(f.service->Tx(0, kRecipient).Encode()).IsOK());
  EXPECT_TRUE(f.app->DeliverTx(f.service->Tx(1, kRecipient).Encode()).IsOK());
  // Counts the transactions that decoded: the two refused by the backend and the two accepted. The
  // empty bytes never reached this log line.
  EXPECT_EQ(logs.Count("INFO Got DeliverTx tx="), 4u);
  // Only the accepted transactions are collected, in delivery order.
  EXPECT_EQ(f.recorder->collected, (std::vector<uint64_t>{0, 1}));
}

TEST(Application, InfoAndCommitAcrossBlocks) {
  AppFixture f;
  auto info = f.app->Info();
  EXPECT_EQ(info.data(), "VantorEthereum");
  EXPECT_EQ(info.version(), "");
  EXPECT_EQ(info.last_block_height(), 0u);
  EXPECT_TRUE(info.last_block_app_hash().empty());
  EXPECT_EQ(f.app->SetOption("any", "thing"), "");
  eth::Bytes last;
  for (uint64_t n = 1; n <= 3; ++n) {
    // Times of 10, 20 and 30 keep each block later than its parent.
    f.begin(10 * n);
    // The height argument is ignored: 999 is passed each time, yet Info reports 3 at the end.
    auto end = f.app->EndBlock(999);
    EXPECT_EQ(end.diffs_size(), 0);
    auto c = f.app->Commit();
    ASSERT_TRUE(c.IsOK()) << c.Log;
    EXPECT_EQ(c.Log, "");
    ASSERT_EQ(c.Data.size(), 32u);
    // The data is the 32-byte block hash, which must not be mistaken for the state root.
    EXPECT_NE(eth::Hash::FromView(c.Data), f.service->BlockChain().CurrentBlock().Root());
    last = c.Data;
  }
  info = f.app->Info();
  EXPECT_EQ(info.last_block_height(), 3u);
  // Info has to repeat the hash of the last Commit, or the engine and the application would
  // disagree on where the chain stands.
  EXPECT_EQ(info.last_block_app_hash(), std::string(last.begin(), last.end()));
}

TEST(Application, FailedCommitKeepsTheBlockAndAnswersInternalError) {
  AppFixture f;
  LogCapture logs;
  f.begin(0);  // the genesis time: the header check refuses it
  f.app->EndBlock(1);
  auto c = f.app->Commit();
  EXPECT_EQ(c.Code, ::types::InternalError);
  EXPECT_EQ(c.Log, "Internal error;timestamp older than parent");
  EXPECT_EQ(logs.Count("WARN Error getting latest ethereum state err=timestamp older than parent"), 1u);
  // A refused commit does not discard the work in progress, and the chain stays at its genesis
  // block.
  EXPECT_TRUE(f.backend->Pending().hasWork());
  EXPECT_EQ(f.app->Info().last_block_height(), 0u);
}

TEST(Application, WithoutStrategyTheZeroAddressEarnsRewardsAndFees) {
  AppFixture f;
  f.begin(10, 1);
  // Sent at gas price 5, so the fee is 21000 * 5 = 105000 wei.
  ASSERT_TRUE(f.app->DeliverTx(f.service->Tx(0, kRecipient, 1, 21000, 5).Encode()).IsOK());
  f.app->EndBlock(1);
  ASSERT_TRUE(f.app->Commit().IsOK());
  auto st = *f.service->BlockChain().State();
  // The reward of 3 ether plus that fee: 3000000000000105000 wei in all.
  EXPECT_EQ(st->GetBalance(eth::Address{}),
            eth::uint256(3000000000000000000ull) + eth::uint256(21000 * 5));
  EXPECT_EQ(f.service->BlockChain().CurrentBlock().Coinbase(), eth::Address{});
}

TEST(Application, StrategyHooks) {
  AppFixture f(StandInService::New(), /*withStrategy=*/true);
  // The first block was prepared during construction, which asked for the receiver once.
  EXPECT_EQ(f.recorder->receiverCalls, 1);
  ::types::Validators vals;
  vals.Add()->set_power(1);
  vals.Add()->set_power(2);
  f.app->InitChain(vals);
  // Only the number of validators is recorded, so their powers do not matter here.
  EXPECT_EQ(f.recorder->initial, 2u);
  f.begin(10);
  auto end = f.app->EndBlock(1);
  ASSERT_EQ(end.diffs_size(), 1);
  // The recorder's fixed diff comes through EndBlock unchanged.
  EXPECT_EQ(end.diffs(0).power(), 9u);
  ASSERT_TRUE(f.app->Commit().IsOK());
  // Commit asked again, for the block after the one it sealed.
  EXPECT_EQ(f.recorder->receiverCalls, 2);
  // The block just committed was prepared at construction, with the strategy's receiver.
  EXPECT_EQ(f.service->BlockChain().CurrentBlock().Coinbase(), kBeneficiary);
}

}  // namespace
}  // namespace orvane::app
