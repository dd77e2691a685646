// The API set over real HTTP and WebSocket endpoints against a chain built here: every method
// answers in its conventional shape, pending differs from latest, private entries stay off the
// network endpoints, and bad input gets an error.

#include <gtest/gtest.h>

#include <regex>

#include "ethlib/ethapi/call.h"
#include "ethlib/ethapi/testing_chain.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using namespace testing;
using rpc::json;

// Shapes of answers, checked loosely enough to describe what clients rely on.
enum class Shape { Quantity, Data, Hash, Address, Null, Bool, Block, Tx, Receipt, Logs, Array, Object, String };

::testing::AssertionResult hasShape(Shape shape, const json& v) {
  // A quantity is 0x0 or has no leading zero, so "0x", "0x01" and upper-case digits fail. Data
  // needs whole bytes, so "0x" passes and "0x123" fails.
  static const std::regex quantity("^0x(0|[1-9a-f][0-9a-f]*)$"), data("^0x([0-9a-f]{2})*$");
  // The is_string check must come first: asking a non-string JSON value for a std::string throws,
  // and the test would end in an exception instead of a shape failure.
  auto str = [&](const std::regex& re) { return v.is_string() && std::regex_match(v.get<std::string>(), re); };
  // n bytes take two digits each plus the prefix: 66 characters for a hash, 42 for an address. The
  // pattern is tested first, so the size is read from a string only.
  auto fixed = [&](size_t n) { return str(data) && v.get<std::string>().size() == 2 + 2 * n; };
  bool ok = false;
  switch (shape) {
    case Shape::Quantity: ok = str(quantity); break;
    case Shape::Data: ok = str(data); break;
    case Shape::Hash: ok = fixed(32); break;
    case Shape::Address: ok = fixed(20); break;
    case Shape::Null: ok = v.is_null(); break;
    case Shape::Bool: ok = v.is_boolean(); break;
    // The hash is not looked at, because the pending block goes through this shape too and its
    // hash is null.
    case Shape::Block:
      ok = v.is_object() && v.contains("number") && v.contains("transactions") && v.contains("stateRoot") &&
           v.contains("logsBloom") && v["uncles"].is_array();
      break;
    case Shape::Tx: ok = v.is_object() && v.contains("hash") && v.contains("from") && v.contains("input") && v.contains("nonce"); break;
    // A receipt carries a status from Byzantium on and a state root before it, so either one is
    // accepted.
    case Shape::Receipt:
      ok = v.is_object() && v.contains("transactionHash") && v.contains("cumulativeGasUsed") && v.contains("logs") &&
           (v.contains("status") || v.contains("root"));
      break;
    // An empty list passes, and the emptiness test keeps v[0] from reading past the end. Only the
    // first log is examined.
    case Shape::Logs: ok = v.is_array() && (v.empty() || (v[0].contains("topics") && v[0].contains("removed"))); break;
    case Shape::Array: ok = v.is_array(); break;
    case Shape::Object: ok = v.is_object(); break;
    case Shape::String: ok = v.is_string(); break;
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "unexpected shape: " << v.dump();
}

// gtest builds a new fixture for each test, so a test may change its chain or pool without
// disturbing the others. The expected numbers in the tests below follow from what SetUp mines, so
// an extra transaction or block here changes nonces, the head number and log counts there.
class ApiTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here is fatal, and gtest then skips the test body, so no test runs against
  // a half-built chain.
  void SetUp() override {
    // Block 1: a contract creation and a call that logs. Block 2: nested calls with a revert
    // inside, a reverting transaction, and a plain program. Then one transfer waits in the pool.
    create = chain.Tx(std::nullopt, *FromHex(kLoggerInit));
    // The word 42 ends up both in the logger's storage slot 0 and as the log's first topic; later
    // tests look for it in both places.
    logCall = chain.Tx(kLogger, Word(42));
    ASSERT_TRUE(chain.backend->Mine({create, logCall}));
    // This goes through another contract to the same logger, so after block 2 slot 0 holds 7,
    // while a query at block 1 still sees 42.
    nested = chain.Tx(kCaller, Word(7));
    reverted = chain.Tx(kReverter, {});
    adder = chain.Tx(kAdder, {}, 0, 100'000);
    ASSERT_TRUE(chain.backend->Mine({nested, reverted, adder}));
    // The value of 1000 wei is what separates the recipient's pending balance from its latest one.
    // 21000 is exactly the gas a plain transfer uses.
    pendingTx = chain.Tx(kRecipient, {}, 1000, 21000);
    // Sent and not mined, which keeps it in the pool and leaves the head at block 2.
    ASSERT_TRUE(chain.backend->SendTx(*pendingTx));
    ep = std::make_unique<Endpoints>(chain);
  }

  TestChain chain;
  // Declared after chain, so it is destroyed first and the endpoints are gone before the chain
  // they were built on.
  std::unique_ptr<Endpoints> ep;
  // Kept so that tests can ask for these transactions by hash.
  TransactionPtr create, logCall, nested, reverted, adder, pendingTx;
};

// One call and the shape its answer must have. The parameters are positional, so params has to be
// a JSON array.
struct Case {
  std::string method;
  json params;
  Shape shape;
};

// One table is run over both transports, so a method that answers on only one of them, or
// differently there, is caught. It checks form only; ValuesMatchTheChain checks contents.
TEST_F(ApiTest, EveryMethodAnswersInItsShapeOverHttpAndWebSocket) {
  const std::string head = "0x2", logger = kLogger.HexPrefixed(), sender = kSender.HexPrefixed();
  const Block b1 = *chain.backend->BlockByNumber(1);
  const std::string b1h = b1.Hash().HexPrefixed(), tx = logCall->Hash().HexPrefixed();
  // The call data is a 4-byte selector and one 32-byte argument: 24 zero digits plus the 40 digits
  // of the address make the 64 digits of a word.
  const json call{{"to", kToken.HexPrefixed()}, {"data", "0x70a08231" + std::string(24, '0') + kSender.Hex()}};
  // Braces need care here. An empty {} would make a JSON null, hence json::array(), and a list
  // made up only of pairs that start with a string becomes an object, as {{"blockHash", b1h}}
  // does. The unknown hashes and block 0x99 are there to show that a missing item answers null and
  // not an error.
  const std::vector<Case> cases = {
      {"eth_chainId", json::array(), Shape::Quantity},
      {"eth_gasPrice", json::array(), Shape::Quantity},
      {"eth_maxPriorityFeePerGas", json::array(), Shape::Quantity},
      {"eth_protocolVersion", json::array(), Shape::Quantity},
      {"eth_syncing", json::array(), Shape::Bool},
      {"eth_feeHistory", {"0x2", "latest", {25, 75}}, Shape::Object},
      {"eth_blockNumber", json::array(), Shape::Quantity},
      {"eth_getBalance", {sender, "latest"}, Shape::Quantity},
      {"eth_getBalance", {sender, {{"blockHash", b1h}}}, Shape::Quantity},
      {"eth_getCode", {logger, "latest"}, Shape::Data},
      {"eth_getStorageAt", {logger, "0x0", "latest"}, Shape::Hash},
      {"eth_call", {call, "latest"}, Shape::Hash},
      {"eth_call", {call}, Shape::Hash},
      {"eth_estimateGas", {{{"from", sender}, {"to", logger}, {"data", rpc::EncodeData(Word(9))}}}, Shape::Quantity},
      {"eth_getBlockByNumber", {"0x1", false}, Shape::Block},
      {"eth_getBlockByNumber", {"latest", true}, Shape::Block},
      {"eth_getBlockByNumber", {"pending", true}, Shape::Block},
      {"eth_getBlockByNumber", {"0x99", false}, Shape::Null},
      {"eth_getBlockByHash", {b1h, true}, Shape::Block},
      {"eth_getBlockByHash", {Hash().HexPrefixed(), true}, Shape::Null},
      {"eth_getBlockReceipts", {"0x1"}, Shape::Array},
      {"eth_getUncleByBlockNumberAndIndex", {"0x1", "0x0"}, Shape::Null},
      {"eth_getUncleByBlockHashAndIndex", {b1h, "0x0"}, Shape::Null},
      {"eth_getUncleCountByBlockNumber", {"0x1"}, Shape::Quantity},
      {"eth_getUncleCountByBlockHash", {b1h}, Shape::Quantity},
      {"eth_getBlockTransactionCountByNumber", {"0x1"}, Shape::Quantity},
      {"eth_getBlockTransactionCountByHash", {b1h}, Shape::Quantity},
      {"eth_getTransactionByBlockNumberAndIndex", {"0x1", "0x1"}, Shape::Tx},
      {"eth_getTransactionByBlockHashAndIndex", {b1h, "0x0"}, Shape::Tx},
      {"eth_getTransactionByBlockHashAndIndex", {b1h, "0x9"}, Shape::Null},
      {"eth_getRawTransactionByBlockNumberAndIndex", {"0x1", "0x0"}, Shape::Data},
      {"eth_getRawTransactionByBlockHashAndIndex", {b1h, "0x0"}, Shape::Data},
      {"eth_getTransactionCount", {sender, "latest"}, Shape::Quantity},
      {"eth_getTransactionCount", {sender, "pending"}, Shape::Quantity},
      {"eth_getTransactionByHash", {tx}, Shape::Tx},
      {"eth_getTransactionByHash", {pendingTx->Hash().HexPrefixed()}, Shape::Tx},
      {"eth_getTransactionByHash", {Hash().HexPrefixed()}, Shape::Null},
      {"eth_getRawTransactionByHash", {tx}, Shape::Data},
      {"eth_getTransactionReceipt", {tx}, Shape::Receipt},
      {"eth_getTransactionReceipt", {pendingTx->Hash().HexPrefixed()}, Shape::Null},
      {"eth_pendingTransactions", json::array(), Shape::Array},
      {"eth_accounts", json::array(), Shape::Array},
      {"eth_coinbase", json::array(), Shape::Address},
      {"eth_etherbase", json::array(), Shape::Address},
      {"eth_hashrate", json::array(), Shape::Quantity},
      {"eth_mining", json::array(), Shape::Bool},
      {"eth_getLogs", {{{"fromBlock", "0x0"}, {"toBlock", "latest"}}}, Shape::Logs},
      {"eth_getLogs", {{{"blockHash", b1h}, {"address", logger}}}, Shape::Logs},
      {"eth_newBlockFilter", json::array(), Shape::Data},
      {"eth_newPendingTransactionFilter", json::array(), Shape::Data},
      {"eth_newFilter", {{{"address", {logger}}, {"topics", {nullptr, {Hash().HexPrefixed(), nullptr}}}}}, Shape::Data},
      {"eth_uninstallFilter", {"0x1234"}, Shape::Bool},
      {"txpool_content", json::array(), Shape::Object},
      {"txpool_status", json::array(), Shape::Object},
      {"txpool_inspect", json::array(), Shape::Object},
      {"debug_getBlockRlp", {"0x1"}, Shape::Data},
      {"debug_printBlock", {"0x1"}, Shape::String},
      {"debug_seedHash", {"0x1"}, Shape::Hash},
      {"debug_dumpBlock", {"0x1"}, Shape::Object},
      {"net_listening", json::array(), Shape::Bool},
      {"net_peerCount", json::array(), Shape::Quantity},
  };
  for (auto client : {ep->Http(), ep->Ws()}) {
    for (const auto& c : cases) {
      auto r = client->Call(c.method, c.params);
      // Fatal, since the next line dereferences r. The streamed text is evaluated only on failure,
      // which is when r.error() exists.
      ASSERT_TRUE(r) << c.method << " " << c.params.dump() << ": " << r.error().message;
      EXPECT_TRUE(hasShape(c.shape, *r)) << c.method << " " << c.params.dump();
    }
  }
}

// Exact values for the chain that SetUp built, with head at block 2.
TEST_F(ApiTest, ValuesMatchTheChain) {
  auto c = ep->Http();
  // 0x539 is 1337.
  EXPECT_EQ(*c->Call("eth_chainId"), "0x539");
  EXPECT_EQ(*c->Call("eth_blockNumber"), "0x2");
  // The logger stored 42, then 7 through the nested call.
  EXPECT_EQ(*c->Call("eth_getStorageAt", {kLogger.HexPrefixed(), "0x0", "0x1"}), rpc::EncodeData(Word(42)));
  // Latest is block 2, where the nested call has overwritten the 42 seen at block 1.
  EXPECT_EQ(*c->Call("eth_getStorageAt", {kLogger.HexPrefixed(), "0x0", "latest"}), rpc::EncodeData(Word(7)));
  // The block argument is left out here, which eth_call accepts.
  auto bal = c->Call("eth_call", {{{"to", kToken.HexPrefixed()}, {"data", "0x70a08231" + std::string(24, '0') + kSender.Hex()}}});
  EXPECT_EQ(*bal, rpc::EncodeData(Word(1000)));
  // The creation's receipt names the new contract, and its code is the logger's.
  auto rc = *c->Call("eth_getTransactionReceipt", {create->Hash().HexPrefixed()});
  EXPECT_EQ(rc["status"], "0x1");
  // A creation has no recipient, so to is null and contractAddress is filled in; for the call
  // receipt below it is the other way round.
  EXPECT_TRUE(rc["to"].is_null());
  // The creation sent init code, but what is stored at the address is the runtime code which that
  // init code returned.
  EXPECT_EQ(*c->Call("eth_getCode", {rc["contractAddress"], "latest"}), "0x" + kLoggerCode);
  // A call receipt: no contract address, one log with its position.
  auto lr = *c->Call("eth_getTransactionReceipt", {logCall->Hash().HexPrefixed()});
  EXPECT_TRUE(lr["contractAddress"].is_null());
  // Fatal, because the next lines index the first log.
  ASSERT_EQ(lr["logs"].size(), 1u);
  EXPECT_EQ(lr["logs"][0]["transactionHash"], logCall->Hash().HexPrefixed());
  EXPECT_EQ(lr["logs"][0]["removed"], false);
  // The reverting transaction is in the chain with status 0.
  EXPECT_EQ((*c->Call("eth_getTransactionReceipt", {reverted->Hash().HexPrefixed()}))["status"], "0x0");
  // Topic sets: a null position and OR-lists.
  auto logs = *c->Call("eth_getLogs", {{{"fromBlock", "earliest"}, {"topics", json::array({json::array({rpc::EncodeData(Word(7)), rpc::EncodeData(Word(42))})})}}});
  // The inner array is an OR-list at position 0: it matches the log with topic 42 in block 1 and
  // the one with topic 7 in block 2.
  EXPECT_EQ(logs.size(), 2u);
  // A bare string at position 0 accepts that one topic, which leaves only the log of the nested
  // call.
  logs = *c->Call("eth_getLogs", {{{"fromBlock", "0x0"}, {"topics", {rpc::EncodeData(Word(7))}}}});
  EXPECT_EQ(logs.size(), 1u);
  // The adder ran in block 2 but emits no log, so filtering by its address finds nothing.
  logs = *c->Call("eth_getLogs", {{{"fromBlock", "0x0"}, {"address", kAdder.HexPrefixed()}}});
  EXPECT_EQ(logs.size(), 0u);
  // Before London there is no base fee: clients fall back to legacy pricing.
  auto fees = *c->Call("eth_feeHistory", {"0x2", "latest", {50}});
  // Two blocks ending at block 2 begin at 2 - 2 + 1 = 1.
  EXPECT_EQ(fees["oldestBlock"], "0x1");
  // The list has one entry more than the blocks asked for, since it also covers the block after
  // the newest: 2 + 1 = 3.
  EXPECT_EQ(fees["baseFeePerGas"], json::array({"0x0", "0x0", "0x0"}));
  // The first index is the block, the second the percentile. With no base fee the whole gas price
  // counts as the tip.
  EXPECT_EQ(fees["reward"][0][0], "0x1");
  // In a block the field is absent before London, not zero as in the fee history.
  EXPECT_FALSE((*c->Call("eth_getBlockByNumber", {"latest", false})).contains("baseFeePerGas"));
}

// Each pair of queries differs only in the block tag, so a difference can come only from the one
// transfer waiting in the pool.
TEST_F(ApiTest, PendingDiffersFromLatestWhileTheProviderHoldsTransactions) {
  auto c = ep->Ws();
  const std::string who = kRecipient.HexPrefixed();
  EXPECT_EQ(*c->Call("eth_getBalance", {who, "latest"}), "0x0");
  // 0x3e8 is the 1000 wei of the waiting transfer.
  EXPECT_EQ(*c->Call("eth_getBalance", {who, "pending"}), "0x3e8");
  // SetUp mined five transactions from this sender, two in block 1 and three in block 2, with
  // nonces 0 to 4, so the next is 5. The waiting one takes 5 and makes the pending count 6.
  EXPECT_EQ(*c->Call("eth_getTransactionCount", {kSender.HexPrefixed(), "latest"}), "0x5");
  EXPECT_EQ(*c->Call("eth_getTransactionCount", {kSender.HexPrefixed(), "pending"}), "0x6");
  auto pending = *c->Call("eth_getBlockByNumber", {"pending", false});
  EXPECT_EQ(pending["number"], "0x3");
  // The pending block is one past the head but not sealed, so it has no final hash to report.
  EXPECT_TRUE(pending["hash"].is_null());
  EXPECT_EQ(pending["transactions"], json::array({pendingTx->Hash().HexPrefixed()}));
  // Asking for the pending block must not move the head.
  EXPECT_EQ((*c->Call("eth_getBlockByNumber", {"latest", false}))["number"], "0x2");
  EXPECT_TRUE((*c->Call("eth_getTransactionByHash", {pendingTx->Hash().HexPrefixed()}))["blockHash"].is_null());
}

// Both methods run the reverting contract and must report it alike: code 3 sets a revert apart
// from the general -32000, and the raw return data travels with the error.
TEST_F(ApiTest, RevertsAnswerCodeThreeWithTheirData) {
  auto c = ep->Http();
  for (const char* method : {"eth_call", "eth_estimateGas"}) {
    auto r = c->Call(method, {{{"to", kReverter.HexPrefixed()}}});
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().code, 3) << method;
    EXPECT_EQ(r.error().message, "execution reverted: nope") << method;
    ASSERT_TRUE(r.error().data) << method;
    // This prefix is the selector of Solidity's Error(string), whose encoded text is the "nope" in
    // the message above.
    EXPECT_TRUE(r.error().data->get<std::string>().starts_with("0x08c379a0")) << method;
  }
}

// First a plain transfer with a known cost, then a contract call where minimality is proved by
// running it at the estimate and at one gas less.
TEST_F(ApiTest, EstimateGasIsTheSmallestLimitThatSucceeds) {
  auto c = ep->Http();
  // 0x5208 is 21000, the fixed cost of a transfer to an account without code or data.
  EXPECT_EQ(*c->Call("eth_estimateGas", {{{"from", kSender.HexPrefixed()}, {"to", kRecipient.HexPrefixed()}, {"value", "0x1"}}}),
            "0x5208");
  TransactionArgs args;
  args.from = kSender;
  args.to = kLogger;
  args.data = Word(99);
  BlockNumberOrHash latest{kLatestBlockNumber, std::nullopt, false};
  // Called directly and not over HTTP, so the estimate comes back as a number that can be put into
  // args.gas.
  auto est = DoEstimateGas(*chain.backend, args, latest);
  ASSERT_TRUE(est);
  args.gas = *est;
  EXPECT_FALSE(DoCall(*chain.backend, args, latest)->Failed());
  // If this run succeeded as well, the estimate would not be the smallest limit.
  args.gas = *est - 1;
  EXPECT_TRUE(DoCall(*chain.backend, args, latest)->Failed());
}

// The refusal has to read the same as for a method that does not exist, so a client cannot tell
// that the node has the entry.
TEST_F(ApiTest, PrivateEntriesAreRefusedOverTheNetworkEndpoints) {
  for (auto c : {ep->Http(), ep->Ws()}) {
    for (const char* m : {"personal_listAccounts", "admin_exportChain", "debug_traceTransaction", "debug_setHead",
                          "debug_chaindbProperty", "miner_start"}) {
      // The empty parameter list is deliberate enough to matter: admin_exportChain requires a file
      // name, so an answer of -32602 here would mean the call got as far as its arguments.
      auto r = c->Call(m, json::array());
      ASSERT_FALSE(r) << m;
      EXPECT_EQ(r.error().code, rpc::kMethodNotFound) << m;
      EXPECT_EQ(r.error().message, std::string("the method ") + m + " does not exist/is not available");
    }
  }
  // In-process (as over IPC) they are served.
  EXPECT_TRUE(ep->InProc()->Call("personal_listAccounts"));
}

// One request that must fail, with the error code it must carry.
struct BadCase {
  std::string method;
  json params;
  int code;
  std::string message;  // a prefix of the answer's message
};

// The codes fall into three groups: -32602 when an argument is missing or does not decode, -32000
// when a well-formed request cannot be carried out, and -32601 when the method is unknown or, like
// eth_subscribe over HTTP, needs notifications the transport lacks.
TEST_F(ApiTest, BadInputGetsAnErrorAndTheNodeKeepsServing) {
  const std::string logger = kLogger.HexPrefixed();
  // Argument positions in the messages count from 0. An empty message matches any text, so for
  // those entries only the code is checked. Block 0x99 is 153 in decimal, as the last entry's
  // message spells it.
  const std::vector<BadCase> cases = {
      {"eth_getBalance", json::array(), -32602, "missing value for required argument 0"},
      {"eth_getBalance", {"0x1234", "latest"}, -32602, "invalid argument 0: hex string has length 4, want 40"},
      {"eth_getBalance", {logger, "lateish"}, -32602, "invalid argument 1"},
      {"eth_getBalance", {logger, {{"blockHash", Hash().HexPrefixed()}}}, -32000, "header for hash not found"},
      {"eth_getBalance", {logger, "0x99"}, -32000, "header not found"},
      {"eth_blockNumber", {1}, -32602, "too many arguments, want at most 0"},
      {"eth_getBlockByNumber", {true, false}, -32602, "invalid argument 0"},
      {"eth_getBlockByNumber", {"0x01", false}, -32602, "invalid argument 0: hex number with leading zero digits"},
      {"eth_getBlockByNumber", {"0x1", "yes"}, -32602, "invalid argument 1"},
      {"eth_getBlockByHash", {"0x12"}, -32602, "invalid argument 0"},
      {"eth_getTransactionByHash", {12}, -32602, "invalid argument 0"},
      {"eth_call", {{{"to", 5}}}, -32602, "invalid argument 0: to"},
      {"eth_call", {"notanobject"}, -32602, "invalid argument 0"},
      {"eth_call", {{{"data", "0x00"}, {"input", "0x01"}}}, -32602, "invalid argument 0: both \"data\" and \"input\""},
      {"eth_getStorageAt", {logger, "zz", "latest"}, -32602, "invalid argument 1"},
      {"eth_sendRawTransaction", {"0xdeadbeef"}, -32000, ""},
      {"eth_sendRawTransaction", {"0x"}, -32000, ""},
      {"eth_sendRawTransaction", {"deadbeef"}, -32602, "invalid argument 0: hex string without 0x prefix"},
      {"eth_getLogs", {{{"fromBlock", "0x0"}, {"toBlock", "0xffffffff"}}}, -32000, "block range too large"},
      {"eth_getLogs", {{{"fromBlock", "0x2"}, {"toBlock", "0x1"}}}, -32000, "invalid block range params"},
      {"eth_getLogs", {{{"blockHash", Hash().HexPrefixed()}}}, -32000, "unknown block"},
      {"eth_getLogs", {{{"blockHash", Hash().HexPrefixed()}, {"fromBlock", "0x1"}}}, -32602, "invalid argument 0: cannot specify both"},
      {"eth_getLogs", {{{"topics", "x"}}}, -32602, "invalid argument 0: invalid topic(s)"},
      {"eth_getLogs", {{{"address", 7}}}, -32602, "invalid argument 0: invalid addresses in query"},
      {"eth_newFilter", {{{"topics", {{"0x12"}}}}}, -32602, "invalid argument 0: invalid topic(s)"},
      {"eth_getFilterChanges", {"0xdead"}, -32000, "filter not found"},
      {"eth_getFilterLogs", {"0xdead"}, -32000, "filter not found"},
      {"eth_feeHistory", {"0x2"}, -32602, "missing value for required argument 1"},
      {"eth_feeHistory", {"0x2", "latest", {90, 10}}, -32000, "invalid reward percentile"},
      {"eth_feeHistory", {"0x2", "0x99"}, -32000, "request beyond head block"},
      {"eth_estimateGas", {{{"from", kRecipient.HexPrefixed()}, {"to", logger}, {"value", "0x1"}}, "latest"}, -32000, "insufficient balance for transfer"},
      {"eth_sendTransaction", {{{"from", kRecipient.HexPrefixed()}, {"to", logger}}}, -32000, "unknown account"},
      {"eth_sign", {kRecipient.HexPrefixed(), "0x00"}, -32000, "unknown account"},
      {"eth_subscribe", {"newHeads"}, -32601, "notifications not supported"},
      {"eth_nonsense", json::array(), -32601, "the method eth_nonsense does not exist/is not available"},
      {"debug_getBlockRlp", {"0x99"}, -32000, "block #153 not found"},
  };
  auto c = ep->Http();
  for (const auto& bc : cases) {
    auto r = c->Call(bc.method, bc.params);
    // r->dump() is evaluated only when the assertion fails, and then r does hold an answer.
    ASSERT_FALSE(r) << bc.method << " " << bc.params.dump() << " answered " << r->dump();
    EXPECT_EQ(r.error().code, bc.code) << bc.method << " " << bc.params.dump() << ": " << r.error().message;
    // Only the start is compared, so details after the prefix may change without breaking the
    // table.
    EXPECT_TRUE(r.error().message.starts_with(bc.message)) << bc.method << ": " << r.error().message;
  }
  // By-name parameters are not taken.
  auto r = c->Call("eth_getBalance", json{{"address", kSender.HexPrefixed()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "non-array args");
  // The same client still gets the right head after the whole table of failures.
  EXPECT_EQ(*c->Call("eth_blockNumber"), "0x2");
}

}  // namespace
}  // namespace eth::ethapi
