// debug tracing, personal signing and chain export/import, reached in-process as over IPC.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ethlib/crypto/keccak.h"
#include "ethlib/ethapi/testing_chain.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using namespace testing;
using rpc::json;

// Gives each test a fresh chain whose block 1 holds two transactions, nested at index 0 and adder
// at index 1, and an in-process client to query it. The tests rely on that order and on both
// nonces being used up.
class PrivateApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the directories of parallel runs apart.
    dir = std::filesystem::temp_directory_path() / ("orvane-ethapi-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    chain = std::make_unique<TestChain>(dir / "keys");
    nested = chain->Tx(kCaller, Word(7));
    // The gas limit of 100,000 is the base of the gas figures in the struct-log test.
    adder = chain->Tx(kAdder, {}, 0, 100'000);
    ASSERT_TRUE(chain->backend->Mine({nested, adder}));
    ep = std::make_unique<Endpoints>(*chain);
    c = ep->InProc();
  }
  void TearDown() override {
    // The endpoints were built on the chain, so they go first; the directory goes last, once the
    // chain that was given a path in it is gone.
    ep.reset();
    chain.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::unique_ptr<TestChain> chain;
  std::unique_ptr<Endpoints> ep;
  std::shared_ptr<rpc::Client> c;
  TransactionPtr nested, adder;
};

TEST_F(PrivateApiTest, StructLogsFollowTheProgramStepByStep) {
  auto r = c->Call("debug_traceTransaction", {adder->Hash().HexPrefixed()});
  ASSERT_TRUE(r) << r.error().message;
  // 100000 gas minus 21000 intrinsic; PUSH1 1 PUSH1 2 ADD PUSH1 0 MSTORE STOP.
  struct Step {
    uint64_t pc;
    const char* op;
    int64_t gas, cost;
    json stack;
  };
  // Gas and stack are those before the instruction runs, with the stack bottom first. Each gas
  // figure is the previous one less its cost: 79000 - 3 = 78997. MSTORE costs 6, which is 3 for
  // itself and 3 for the first word of memory.
  const std::vector<Step> want = {
      {0, "PUSH1", 79000, 3, json::array()},
      {2, "PUSH1", 78997, 3, {"0x1"}},
      {4, "ADD", 78994, 3, {"0x1", "0x2"}},
      {5, "PUSH1", 78991, 3, {"0x3"}},
      {7, "MSTORE", 78988, 6, {"0x3", "0x0"}},
      {8, "STOP", 78982, 0, json::array()},
  };
  const json& logs = (*r)["structLogs"];
  // Asserts instead of expecting, since the loop below indexes logs by the length of want.
  ASSERT_EQ(logs.size(), want.size()) << r->dump();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(logs[i]["pc"], want[i].pc) << i;
    EXPECT_EQ(logs[i]["op"], want[i].op) << i;
    EXPECT_EQ(logs[i]["gas"], want[i].gas) << i;
    EXPECT_EQ(logs[i]["gasCost"], want[i].cost) << i;
    EXPECT_EQ(logs[i]["depth"], 1) << i;
    EXPECT_EQ(logs[i]["stack"], want[i].stack) << i;
  }
  // The word stored by MSTORE shows up one step later, at STOP: 1 + 2 = 3, written as 64 hex
  // digits without a prefix.
  EXPECT_EQ(logs[5]["memory"], json::array({std::string(63, '0') + "3"}));
  // The costs add up to 3 + 3 + 3 + 3 + 6 + 0 = 18, on top of the intrinsic 21000.
  EXPECT_EQ((*r)["gas"], 21018);
  EXPECT_EQ((*r)["failed"], false);

  // A limit of 2 keeps the first two of the six steps, and a disabled stack leaves out the key
  // altogether.
  auto limited = *c->Call("debug_traceTransaction", {adder->Hash().HexPrefixed(), {{"limit", 2}, {"disableStack", true}}});
  ASSERT_EQ(limited["structLogs"].size(), 2u);
  EXPECT_FALSE(limited["structLogs"][0].contains("stack"));
}

TEST_F(PrivateApiTest, NestedCallsShowDepthAndStorage) {
  auto r = *c->Call("debug_traceTransaction", {nested->Hash().HexPrefixed(), {{"disableMemory", true}}});
  const json& logs = r["structLogs"];
  bool sawChild = false, sawStore = false;
  for (const auto& s : logs) {
    if (s["depth"] == 2) sawChild = true;
    if (s["op"] == "SSTORE") {
      sawStore = true;
      // Keys and values are 64 hex digits without a prefix. The entry for SSTORE already shows the
      // value being written, so slot 0 reads 7 here.
      EXPECT_EQ(s["storage"][std::string(64, '0')], std::string(63, '0') + "7");
    }
    EXPECT_FALSE(s.contains("memory"));
  }
  EXPECT_TRUE(sawChild);
  EXPECT_TRUE(sawStore);
  // The CALL into the logger costs what it handed over, not what the child left unused.
  for (size_t i = 0; i + 1 < logs.size(); ++i) {
    if (logs[i]["op"] == "CALL" && logs[i + 1]["depth"] == 2) {
      // The child's first step shows the gas it was handed, and the CALL's cost is that plus its
      // own charge. If the child's unused gas were not added back, the cost could fall below the
      // amount handed over.
      EXPECT_GT(logs[i]["gasCost"].get<int64_t>(), logs[i + 1]["gas"].get<int64_t>());
    }
  }
}

TEST_F(PrivateApiTest, CallTracerNestsCallsAndMarksReverts) {
  auto r = c->Call("debug_traceTransaction", {nested->Hash().HexPrefixed(), {{"tracer", "callTracer"}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["type"], "CALL");
  EXPECT_EQ((*r)["from"], kSender.HexPrefixed());
  EXPECT_EQ((*r)["to"], kCaller.HexPrefixed());
  // 0x30d40 is 200,000, the transaction's full limit, not what remains after the intrinsic cost.
  EXPECT_EQ((*r)["gas"], "0x30d40");
  ASSERT_EQ((*r)["calls"].size(), 2u) << r->dump();
  const json& ok = (*r)["calls"][0];
  const json& bad = (*r)["calls"][1];
  EXPECT_EQ(ok["to"], kLogger.HexPrefixed());
  EXPECT_EQ(ok["input"], rpc::EncodeData(Word(7)));
  EXPECT_EQ(ok["output"], rpc::EncodeData(Word(7)));
  EXPECT_FALSE(ok.contains("error"));
  EXPECT_EQ(bad["to"], kReverter.HexPrefixed());
  EXPECT_EQ(bad["error"], "execution reverted");
  EXPECT_EQ(bad["revertReason"], "nope");
  // The second child's revert stays in its own frame: the caller went on and finished, so the root
  // has no error.
  EXPECT_FALSE(r->contains("error"));

  auto block = c->Call("debug_traceBlockByNumber", {"0x1", {{"tracer", "callTracer"}}});
  ASSERT_TRUE(block) << block.error().message;
  ASSERT_EQ(block->size(), 2u);
  EXPECT_EQ((*block)[0]["txHash"], nested->Hash().HexPrefixed());
  // The transaction at index 0 starts from the parent's state either way, so tracing it alone and
  // within its block must agree.
  EXPECT_EQ((*block)[0]["result"], *r);
  // No configuration is given, so these are struct logs; just the number of traces is compared.
  auto byHash = c->Call("debug_traceBlockByHash", {chain->backend->CurrentBlock().Hash().HexPrefixed()});
  ASSERT_TRUE(byHash);
  EXPECT_EQ(byHash->size(), 2u);
  auto rlp = rpc::EncodeData(chain->backend->CurrentBlock().Encode());
  EXPECT_EQ(c->Call("debug_traceBlock", {rlp})->size(), 2u);
  EXPECT_FALSE(c->Call("debug_traceTransaction", {Hash().HexPrefixed()}));
  // A tracer name that is not supported is an error; it does not fall back to struct logs.
  EXPECT_FALSE(c->Call("debug_traceTransaction", {adder->Hash().HexPrefixed(), {{"tracer", "prestateTracer"}}}));
}

TEST_F(PrivateApiTest, StorageRangeAndDump) {
  auto block = chain->backend->CurrentBlock().Hash().HexPrefixed();
  // Before the first transaction the logger's slot 0 is empty; after it, it holds 7.
  auto before = *c->Call("debug_storageRangeAt", {block, 0, kLogger.HexPrefixed(), "0x", 10});
  EXPECT_TRUE(before["storage"].empty());
  auto after = *c->Call("debug_storageRangeAt", {block, 1, kLogger.HexPrefixed(), "0x", 10});
  ASSERT_EQ(after["storage"].size(), 1u);
  // Takes the single entry through its iterator, so the test needs no knowledge of the key it is
  // filed under.
  EXPECT_EQ(after["storage"].begin().value()["value"], rpc::EncodeData(Word(7)));
  auto dump = *c->Call("debug_dumpBlock", {"latest"});
  EXPECT_EQ(dump["root"], chain->backend->CurrentBlock().Root().HexPrefixed());
  // Without recorded preimages an account is listed under its key in the state trie (the
  // Keccak-256 of its address).
  const std::string tokenKey = Keccak256(BytesView(kToken.data(), kToken.size())).HexPrefixed();
  EXPECT_TRUE(dump["accounts"].contains(tokenKey)) << dump.dump();
}

TEST_F(PrivateApiTest, PersonalSignsAndRecoversWithTheMessagePrefix) {
  auto acct = c->Call("personal_newAccount", {"pw"});
  ASSERT_TRUE(acct) << acct.error().message;
  auto sig = c->Call("personal_sign", {"0x68656c6c6f", *acct, "pw"});
  ASSERT_TRUE(sig) << sig.error().message;
  // A signature of 65 bytes is 130 hex digits, plus 2 for the prefix.
  EXPECT_EQ(sig->get<std::string>().size(), 132u);
  EXPECT_EQ(*c->Call("personal_ecRecover", {"0x68656c6c6f", *sig}), *acct);
  EXPECT_FALSE(c->Call("personal_sign", {"0x68656c6c6f", *acct, "wrong"}));
  // eth_sign needs the account unlocked and gives the same signature.
  EXPECT_FALSE(c->Call("eth_sign", {*acct, "0x68656c6c6f"}));
  auto unlocked = c->Call("personal_unlockAccount", {*acct, "pw", 60});
  ASSERT_TRUE(unlocked) << unlocked.error().message;
  EXPECT_EQ(*unlocked, true);
  EXPECT_EQ(*c->Call("eth_sign", {*acct, "0x68656c6c6f"}), *sig);
  EXPECT_EQ(*c->Call("personal_lockAccount", {*acct}), true);
  // Locking takes effect at once, so the call that worked two lines earlier now fails.
  EXPECT_FALSE(c->Call("eth_sign", {*acct, "0x68656c6c6f"}));
  // Two bytes are too short for a 65-byte signature.
  EXPECT_FALSE(c->Call("personal_ecRecover", {"0x68656c6c6f", "0x1234"}));
}

TEST_F(PrivateApiTest, SendTransactionFillsNonceGasAndPrice) {
  auto imported = c->Call("personal_importRawKey", {kKey.Hex(), "pw"});
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, kSender.HexPrefixed());
  json args{{"from", kSender.HexPrefixed()}, {"to", kLogger.HexPrefixed()}, {"data", rpc::EncodeData(Word(3))}};
  // Importing the key leaves the account locked, so sending without a password must fail, while
  // the personal call below passes the password along.
  auto locked = c->Call("eth_sendTransaction", {args});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "authentication needed: password or unlock");
  auto hash = c->Call("personal_sendTransaction", {args, "pw"});
  ASSERT_TRUE(hash) << hash.error().message;
  auto tx = *c->Call("eth_getTransactionByHash", {*hash});
  // The two mined transactions used nonces 0 and 1.
  EXPECT_EQ(tx["nonce"], "0x2");
  // 0x3b9aca00 is 1,000,000,000 wei, or 1 gwei.
  EXPECT_EQ(tx["gasPrice"], "0x3b9aca00");
  // 0x539 is 1337.
  EXPECT_EQ(tx["chainId"], "0x539");
  auto est = *c->Call("eth_estimateGas", {args, "latest"});
  // The gas left out of the arguments was filled with the same figure an estimate on the latest
  // state gives.
  EXPECT_EQ(tx["gas"], est);
  auto signed_ = c->Call("eth_signTransaction", {{{"from", kSender.HexPrefixed()}, {"to", kLogger.HexPrefixed()}}});
  ASSERT_FALSE(signed_);  // gas, price and nonce must be given
  // One pending transaction: the refused send and the refused signing added nothing to the pool.
  EXPECT_EQ(*c->Call("txpool_status"), json({{"pending", "0x1"}, {"queued", "0x0"}}));
}

TEST_F(PrivateApiTest, ExportAndImportChainFiles) {
  // The file name's ending decides whether the export is compressed, and the import must read both
  // forms.
  for (const std::string name : {"chain.rlp", "chain.rlp.gz"}) {
    std::string file = (dir / name).string();
    auto r = c->Call("admin_exportChain", {file});
    ASSERT_TRUE(r) << r.error().message;
    auto again = c->Call("admin_exportChain", {file});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "location would overwrite an existing file");
    std::ifstream in(file, std::ios::binary);
    unsigned char magic[2] = {};
    in.read(reinterpret_cast<char*>(magic), 2);
    // 0x1f 0x8b opens a gzip stream. Comparing the two conditions checks both ways: the .gz file
    // must have these bytes and the plain one must not.
    EXPECT_EQ(magic[0] == 0x1f && magic[1] == 0x8b, name.ends_with(".gz")) << name;

    TestChain other;
    auto server = other.Server(false);
    auto oc = rpc::DialInProc(server);
    auto imported = oc->Call("admin_importChain", {file});
    ASSERT_TRUE(imported) << imported.error().message;
    // Equal head hashes show that the second chain took in the exported block unchanged.
    EXPECT_EQ(other.backend->CurrentBlock().Hash(), chain->backend->CurrentBlock().Hash()) << name;
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import opens the file.
  std::ofstream(dir / "junk.rlp") << "not rlp at all";
  auto bad = c->Call("admin_importChain", {(dir / "junk.rlp").string()});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("import failed at block index 0")) << bad.error().message;
  EXPECT_FALSE(c->Call("admin_importChain", {(dir / "missing.rlp").string()}));
}

}  // namespace
}  // namespace eth::ethapi
