// The API set on a chain with the newer rule sets (Cancun from the genesis on): header fields of
// the later rule sets, typed transactions and their receipts, fee history, the fee-market
// defaults of sending, calls with and without prices, access lists, and the bounds of calls.

#include <gtest/gtest.h>

#include "ethlib/core/types/fee_market.h"
#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/call_deadline.h"
#include "ethlib/ethapi/testing_chain.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using namespace testing;
using rpc::EncodeData;
using rpc::EncodeQuantity;
using rpc::json;

constexpr uint64_t kGwei = 1'000'000'000;

class FeeMarketApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("orvane-feemarket-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    chain = std::make_unique<TestChain>(dir / "keys", "Cancun");
    chain->legacyPrice = 5 * kGwei;
    // Block 1 (base fee 1 gwei): a fee-market call paying tip 2 gwei, a legacy call at 5 gwei
    // (tip 4 gwei). Block 2: a fee-market transfer with tip 1 gwei and an access list.
    feeTx = chain->FeeTx(kLogger, Word(5), 2 * kGwei, 10 * kGwei);
    legacyTx = chain->Tx(kAdder, {}, 0, 100'000);
    block1 = *chain->backend->Mine({feeTx, legacyTx});
    listTx = chain->FeeTx(kRecipient, {}, kGwei, 10 * kGwei, AccessList{{kToken, {Hash()}}}, 30'000);
    block2 = *chain->backend->Mine({listTx});
    ep = std::make_unique<Endpoints>(*chain);
    http = ep->Http();
  }
  void TearDown() override {
    ep.reset();
    chain.reset();
    std::filesystem::remove_all(dir);
  }

  json call(const std::string& method, json params) {
    auto r = http->Call(method, std::move(params));
    EXPECT_TRUE(r) << method << ": " << r.error().message;
    return r ? *r : json();
  }

  std::filesystem::path dir;
  std::unique_ptr<TestChain> chain;
  TransactionPtr feeTx, legacyTx, listTx;
  Block block1, block2;
  std::unique_ptr<Endpoints> ep;
  std::shared_ptr<rpc::Client> http;
};

TEST_F(FeeMarketApiTest, BlocksCarryTheFieldsOfTheirRuleSets) {
  json b = call("eth_getBlockByNumber", {"0x1", false});
  EXPECT_EQ(b["baseFeePerGas"], EncodeQuantity(kInitialBaseFee));
  EXPECT_EQ(b["withdrawals"], json::array());
  EXPECT_EQ(b["withdrawalsRoot"], block1.Header().withdrawalsRoot->HexPrefixed());
  EXPECT_EQ(b["blobGasUsed"], "0x0");
  EXPECT_EQ(b["excessBlobGas"], "0x0");
  EXPECT_EQ(b["parentBeaconBlockRoot"], Hash().HexPrefixed());
  EXPECT_EQ(b["hash"], block1.Hash().HexPrefixed());
  // The second block's base fee follows from the first, which used far less than its target.
  json b2 = call("eth_getBlockByNumber", {"latest", false});
  EXPECT_EQ(b2["baseFeePerGas"], EncodeQuantity(CalcBaseFee(block1.Header())));
  // An older chain's blocks have none of them.
  TestChain old;
  auto oc = rpc::DialInProc(old.Server(false));
  json g = *oc->Call("eth_getBlockByNumber", {"0x0", false});
  for (const char* k : {"baseFeePerGas", "withdrawals", "withdrawalsRoot", "blobGasUsed", "excessBlobGas", "parentBeaconBlockRoot"}) {
    EXPECT_FALSE(g.contains(k)) << k;
  }
}

TEST_F(FeeMarketApiTest, TypedTransactionsAndReceiptsReportWhatWasPaid) {
  struct Case {
    TransactionPtr tx;
    std::string type;
    uint64_t paid;  // per gas
    bool feeCaps;
  };
  const uint64_t base2 = CalcBaseFee(block1.Header()).Low64();
  for (const auto& c : std::vector<Case>{{feeTx, "0x2", 3 * kGwei, true},
                                         {legacyTx, "0x0", 5 * kGwei, false},
                                         {listTx, "0x2", base2 + kGwei, true}}) {
    SCOPED_TRACE(c.type + " " + c.tx->Hash().Hex());
    json tx = call("eth_getTransactionByHash", {c.tx->Hash().HexPrefixed()});
    EXPECT_EQ(tx["type"], c.type);
    EXPECT_EQ(tx["gasPrice"], EncodeQuantity(c.paid));
    EXPECT_EQ(tx["chainId"], "0x539");
    EXPECT_EQ(tx.contains("maxFeePerGas"), c.feeCaps);
    if (c.feeCaps) {
      EXPECT_EQ(tx["maxFeePerGas"], EncodeQuantity(10 * kGwei));
      EXPECT_EQ(tx["maxPriorityFeePerGas"], EncodeQuantity(c.tx->GasTipCap()));
      EXPECT_EQ(tx["yParity"], tx["v"]);
      EXPECT_TRUE(tx["accessList"].is_array());
    }
    EXPECT_EQ(tx["r"], EncodeQuantity(c.tx->Fields().r));
    json r = call("eth_getTransactionReceipt", {c.tx->Hash().HexPrefixed()});
    EXPECT_EQ(r["type"], c.type);
    EXPECT_EQ(r["effectiveGasPrice"], EncodeQuantity(c.paid));
    EXPECT_EQ(r["status"], "0x1");
  }
  json listed = call("eth_getTransactionByBlockNumberAndIndex", {"0x2", "0x0"});
  EXPECT_EQ(listed["accessList"], json::parse(R"([{"address":")" + kToken.HexPrefixed() +
                                              R"(","storageKeys":[")" + Hash().HexPrefixed() + R"("]}])"));
  json full = call("eth_getBlockByNumber", {"0x1", true});
  EXPECT_EQ(full["transactions"][0]["gasPrice"], EncodeQuantity(3 * kGwei));
  EXPECT_EQ(call("eth_getBlockReceipts", {"0x1"})[1]["effectiveGasPrice"], EncodeQuantity(5 * kGwei));
}

TEST_F(FeeMarketApiTest, RawTypedTransactionsEnterThePool) {
  auto tx = chain->FeeTx(kRecipient, {}, kGwei, 7 * kGwei, {}, 21'000);
  EXPECT_EQ(call("eth_sendRawTransaction", {EncodeData(tx->Encode())}), tx->Hash().HexPrefixed());
  json got = call("eth_getTransactionByHash", {tx->Hash().HexPrefixed()});
  EXPECT_EQ(got["type"], "0x2");
  EXPECT_TRUE(got["blockHash"].is_null());
  // Not mined yet: the most it may pay.
  EXPECT_EQ(got["gasPrice"], EncodeQuantity(7 * kGwei));
  EXPECT_EQ(call("eth_getRawTransactionByHash", {tx->Hash().HexPrefixed()}), EncodeData(tx->Encode()));
  auto bad = http->Call("eth_sendRawTransaction", {"0x05c0"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, kErrTxTypeNotSupported);
}

TEST_F(FeeMarketApiTest, FeeHistoryReportsBaseFeesRatiosAndTips) {
  json h = call("eth_feeHistory", {"0x2", "latest", {0, 50, 100}});
  EXPECT_EQ(h["oldestBlock"], "0x1");
  EXPECT_EQ(h["baseFeePerGas"], json({EncodeQuantity(kInitialBaseFee), EncodeQuantity(CalcBaseFee(block1.Header())),
                                      EncodeQuantity(CalcBaseFee(block2.Header()))}));
  ASSERT_EQ(h["gasUsedRatio"].size(), 2u);
  EXPECT_DOUBLE_EQ(h["gasUsedRatio"][0].get<double>(), double(block1.GasUsed()) / double(block1.GasLimit()));
  // Block 1: the fee-market call (tip 2 gwei) used more gas than the legacy one (tip 4 gwei), so
  // the median of gas falls on it.
  auto r1 = *chain->backend->GetReceipts(block1.Hash());
  ASSERT_GT(r1[0].gasUsed, r1[1].gasUsed);
  EXPECT_EQ(h["reward"][0], json({EncodeQuantity(2 * kGwei), EncodeQuantity(2 * kGwei), EncodeQuantity(4 * kGwei)}));
  EXPECT_EQ(h["reward"][1], json({EncodeQuantity(kGwei), EncodeQuantity(kGwei), EncodeQuantity(kGwei)}));
  EXPECT_EQ(h["baseFeePerBlobGas"], json({"0x1", "0x1", "0x1"}));
  EXPECT_EQ(h["blobGasUsedRatio"], json({0.0, 0.0}));
  // Without percentiles there is no reward; the genesis has no base fee of its own.
  json all = call("eth_feeHistory", {10, "latest"});
  EXPECT_EQ(all["oldestBlock"], "0x0");
  EXPECT_EQ(all["baseFeePerGas"].size(), 4u);
  EXPECT_EQ(all["baseFeePerGas"][0], "0x0");
  EXPECT_FALSE(all.contains("reward"));
}

TEST_F(FeeMarketApiTest, PriceSuggestionsIncludeTheBaseFee) {
  EXPECT_EQ(call("eth_maxPriorityFeePerGas", json::array()), EncodeQuantity(chain->backend->SuggestGasTipCap()));
  EXPECT_EQ(call("eth_gasPrice", json::array()), EncodeQuantity(chain->backend->SuggestPrice()));
}

// eth_resend finds a fee-market transaction of ours in the pool and signs it again with the new
// price as its fee cap and the tip raised in the same proportion.
TEST_F(FeeMarketApiTest, ResendReplacesAFeeMarketTransaction) {
  auto c = ep->InProc();
  ASSERT_TRUE(c->Call("personal_importRawKey", {kKey.Hex(), "pw"}));
  ASSERT_TRUE(c->Call("personal_unlockAccount", {kSender.HexPrefixed(), "pw", 60}));
  json args{{"from", kSender.HexPrefixed()}, {"to", kLogger.HexPrefixed()}, {"data", EncodeData(Word(4))},
            {"gas", "0x186a0"}, {"maxFeePerGas", EncodeQuantity(9 * kGwei)},
            {"maxPriorityFeePerGas", EncodeQuantity(kGwei)}};
  auto first = c->Call("eth_sendTransaction", {args});
  ASSERT_TRUE(first) << first.error().message;
  args["nonce"] = (*c->Call("eth_getTransactionByHash", {*first}))["nonce"];
  auto again = c->Call("eth_resend", {args, EncodeQuantity(12 * kGwei)});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(*again, *first);
  json tx = *c->Call("eth_getTransactionByHash", {*again});
  EXPECT_EQ(tx["type"], "0x2");
  EXPECT_EQ(tx["maxFeePerGas"], EncodeQuantity(12 * kGwei));
  EXPECT_EQ(tx["maxPriorityFeePerGas"], EncodeQuantity(kGwei * 12 / 9));
  EXPECT_EQ(tx["nonce"], args["nonce"]);
  // Arguments that match nothing in the pool are an error, not a new transaction.
  args["nonce"] = "0x99";
  auto missing = c->Call("eth_resend", {args, EncodeQuantity(12 * kGwei)});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("transaction 0x")) << missing.error().message;
}

TEST_F(FeeMarketApiTest, SendingFillsFeeCapsOnLondonChains) {
  auto c = ep->InProc();
  ASSERT_TRUE(c->Call("personal_importRawKey", {kKey.Hex(), "pw"}));
  ASSERT_TRUE(c->Call("personal_unlockAccount", {kSender.HexPrefixed(), "pw", 60}));
  json args{{"from", kSender.HexPrefixed()}, {"to", kLogger.HexPrefixed()}, {"data", EncodeData(Word(3))}};
  auto hash = c->Call("eth_sendTransaction", {args});
  ASSERT_TRUE(hash) << hash.error().message;
  json tx = *c->Call("eth_getTransactionByHash", {*hash});
  const uint256 tip = chain->backend->SuggestGasTipCap();
  EXPECT_EQ(tx["type"], "0x2");
  EXPECT_EQ(tx["maxPriorityFeePerGas"], EncodeQuantity(tip));
  EXPECT_EQ(tx["maxFeePerGas"], EncodeQuantity(*block2.BaseFee() * uint256(2) + tip));
  EXPECT_EQ(tx["chainId"], "0x539");

  // A legacy price keeps the legacy envelope; an access list alone asks for type 1; both kinds
  // of price at once are refused.
  json legacy = args;
  legacy["gasPrice"] = EncodeQuantity(3 * kGwei);
  legacy["nonce"] = "0x10";
  legacy["gas"] = "0x186a0";
  auto signedLegacy = c->Call("eth_signTransaction", {legacy});
  ASSERT_TRUE(signedLegacy) << signedLegacy.error().message;
  EXPECT_EQ((*signedLegacy)["tx"]["type"], "0x0");
  legacy["accessList"] = json::array();
  EXPECT_EQ((*c->Call("eth_signTransaction", {legacy}))["tx"]["type"], "0x1");
  legacy["maxFeePerGas"] = "0x1";
  auto both = c->Call("eth_signTransaction", {legacy});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "invalid argument 0: both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified");
  json explicitCaps = args;
  explicitCaps["maxFeePerGas"] = EncodeQuantity(9 * kGwei);
  explicitCaps["maxPriorityFeePerGas"] = EncodeQuantity(kGwei);
  explicitCaps["nonce"] = "0x11";
  explicitCaps["gas"] = "0x186a0";
  json signedCaps = (*c->Call("eth_signTransaction", {explicitCaps}))["tx"];
  EXPECT_EQ(signedCaps["maxFeePerGas"], EncodeQuantity(9 * kGwei));
  auto raw = *FromHex((*c->Call("eth_signTransaction", {explicitCaps}))["raw"].get<std::string>().substr(2));
  auto decoded = Transaction::Decode(raw);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(MakeSigner(chain->backend->ChainConfig(), 3).Sender(*decoded).value(), kSender);
}

TEST_F(FeeMarketApiTest, CallsWithoutAPriceRunAtBaseFeeZero) {
  const Address poor = *Address::FromHex("00000000000000000000000000000000000000aa");
  // BASEFEE; PUSH1 0; MSTORE; PUSH1 32; PUSH1 0; RETURN as init code: the call answers the code
  // it would deploy, that is the base fee it saw.
  const std::string baseFeeInit = "0x4860005260206000f3";
  json noPrice{{"from", poor.HexPrefixed()}, {"data", baseFeeInit}};
  EXPECT_EQ(call("eth_call", {noPrice, "latest"}), EncodeData(Word(0)));
  json priced = noPrice;
  priced["from"] = kSender.HexPrefixed();
  priced["maxFeePerGas"] = EncodeQuantity(10 * kGwei);
  auto seen = block2.BaseFee()->ToBigEndian();
  EXPECT_EQ(call("eth_call", {priced, "latest"}), EncodeData(BytesView(seen.data(), seen.size())));
  priced["maxFeePerGas"] = "0x1";
  auto low = http->Call("eth_call", {priced, "latest"});
  ASSERT_FALSE(low);
  EXPECT_NE(low.error().message.find(kErrFeeCapTooLow), std::string::npos) << low.error().message;
  json est{{"from", kSender.HexPrefixed()}, {"to", kRecipient.HexPrefixed()}, {"maxFeePerGas", EncodeQuantity(10 * kGwei)},
           {"maxPriorityFeePerGas", EncodeQuantity(kGwei)}};
  EXPECT_EQ(call("eth_estimateGas", {est, "latest"}), "0x5208");
}

TEST_F(FeeMarketApiTest, CreateAccessListNamesWhatACallTouches) {
  // kCaller calls kLogger (which stores slot 0) and kReverter; the recipient itself and the
  // sender are warm anyway.
  json args{{"from", kSender.HexPrefixed()}, {"to", kCaller.HexPrefixed()}, {"data", EncodeData(Word(9))}};
  json r = call("eth_createAccessList", {args, "latest"});
  json want = json::array();
  want.push_back({{"address", kLogger.HexPrefixed()}, {"storageKeys", {Hash().HexPrefixed()}}});
  want.push_back({{"address", kReverter.HexPrefixed()}, {"storageKeys", json::array()}});
  EXPECT_EQ(r["accessList"], want);
  EXPECT_FALSE(r.contains("error"));
  // The gas is what the call uses with the list; given the list, the answer is the same.
  json withList = args;
  withList["accessList"] = want;
  auto used = DoCall(*chain->backend, *ArgDecoder<TransactionArgs>::Decode(withList),
                     BlockNumberOrHash{kLatestBlockNumber, std::nullopt, false});
  ASSERT_TRUE(used);
  EXPECT_EQ(r["gasUsed"], EncodeQuantity(used->usedGas));
  EXPECT_EQ(call("eth_createAccessList", {withList, "latest"}), r);
  json failing{{"from", kSender.HexPrefixed()}, {"to", kReverter.HexPrefixed()}};
  EXPECT_EQ(call("eth_createAccessList", {failing, "latest"})["error"], "execution reverted: nope");
}

TEST_F(FeeMarketApiTest, CallGasAboveTheCapIsClamped) {
  // GAS; PUSH1 0; MSTORE; PUSH1 32; PUSH1 0; RETURN as init code: answers the gas left.
  chain->backend->gasCap = 1'000'000;
  json args{{"data", "0x5a60005260206000f3"}, {"gas", EncodeQuantity(uint64_t(100'000'000))}};
  json out = call("eth_call", {args, "latest"});
  uint256 left = uint256::FromBigEndian(*FromHex(out.get<std::string>().substr(2)));
  EXPECT_LT(left, uint256(1'000'000));
  EXPECT_GT(left, uint256(900'000));
  // Estimates stay under the cap too.
  chain->backend->gasCap = 25'000;
  json big{{"from", kSender.HexPrefixed()}, {"to", kLogger.HexPrefixed()}, {"data", EncodeData(Word(77))}};
  auto est = http->Call("eth_estimateGas", {big, "latest"});
  ASSERT_FALSE(est);
  EXPECT_EQ(est.error().message, "gas required exceeds allowance (25000)");
}

TEST_F(FeeMarketApiTest, ALoopingCallIsAbortedAtItsTimeOut) {
  // JUMPDEST; PUSH1 0; JUMP: loops until the gas runs out, which the cap puts far away.
  chain->backend->gasCap = 1'000'000'000'000;
  chain->backend->evmTimeout = std::chrono::milliseconds(100);
  json args{{"data", "0x5b600056"}, {"gas", EncodeQuantity(uint64_t(1'000'000'000'000))}};
  auto r = http->Call("eth_call", {args, "latest"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, rpc::kServerError);
  EXPECT_EQ(r.error().message, "execution aborted (timeout = 100ms)");
  // The next call runs normally.
  EXPECT_EQ(call("eth_call", {{{"to", kAdder.HexPrefixed()}}, "latest"}), "0x");
}

TEST(CallDeadlines, TimeoutTextAsClientsReadIt) {
  using std::chrono::milliseconds;
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {5000, "5s"}, {300, "300ms"}, {1500, "1.5s"}, {90'000, "1m30s"}, {60'000, "1m0s"}, {3'600'000, "1h0m0s"}, {1250, "1.25s"}};
  for (const auto& [ms, want] : cases) EXPECT_EQ(TimeoutText(milliseconds(ms)), want) << ms;
}

}  // namespace
}  // namespace eth::ethapi
