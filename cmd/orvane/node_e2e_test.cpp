// The node end to end: init a data directory, run the real binary, drive consensus blocks over
// the Vantor socket and over gRPC with the project's own client, read the results over
// JSON-RPC, interrupt it and start it again on the same directory.

#include <gtest/gtest.h>
#include <signal.h>

#include "cmd/orvane/node_e2e_support.h"
#include "ethlib/rpc/client.h"

namespace orvane::cmd::e2e {
namespace {

using eth::rpc::json;

std::string appHash(const types::Response& commit) { return commit.commit().data(); }

// A failed call is recorded without stopping the test and comes back as null JSON, which is why
// callers that index into a result first assert that it is an object.
json rpc(eth::rpc::Client& c, const std::string& method, json params = json::array()) {
  auto r = c.Call(method, std::move(params));
  EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
  return r ? *r : json();
}

// Gives the JSON-RPC quantity form, lower-case hex with no leading zeros, so 6 becomes "0x6" and 0
// becomes "0x0".
std::string hexQ(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Runs one full session over the given transport. The inner block ends the first node before the
// second opens the same directory, and dir, declared first, is removed after both.
void runNodeSession(const std::string& protocol) {
  // Both tests can run in one process, where the pid in the directory name is the same; the
  // protocol keeps their directories apart.
  DataDir dir("orvane-e2e-" + protocol);
  ASSERT_EQ(dir.InitStatus(), 0) << dir.InitOutput();
  const uint16_t rpcPort = FreePort();
  constexpr uint64_t kPer = 3, kBlocks = 3;
  std::string lastHash;
  {
    NodeProcess node(dir.Path(), protocol, rpcPort);
    auto vc = node.Connect();
    ASSERT_TRUE(vc) << node.Log();
    auto info = vc->Call(types::ToRequestInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->info().data(), "VantorEthereum");
    EXPECT_EQ(info->info().last_block_height(), 0u);
    EXPECT_TRUE(info->info().last_block_app_hash().empty());
    types::Validators vals;
    vals.Add()->set_power(10);
    ASSERT_TRUE(vc->Call(types::ToRequestInitChain(vals)));
    auto http = eth::rpc::DialHTTP("http://127.0.0.1:" + std::to_string(rpcPort));
    ASSERT_TRUE(http) << http.error().message;
    // Each block is checked, delivered and committed before the next begins, because nonces run on
    // across blocks: with three transfers a block, block 2 uses nonces 3 to 5.
    for (uint64_t h = 1; h <= kBlocks; ++h) {
      auto txs = BlockTxs(h, kPer);
      for (const auto& tx : txs) {
        auto check = vc->Call(types::ToRequestCheckTx(tx));
        ASSERT_TRUE(check);
        EXPECT_EQ(check->check_tx().code(), types::OK) << check->check_tx().log();
      }
      auto delivered = BeginAndDeliver(*vc, h, txs);
      ASSERT_TRUE(delivered) << delivered.error().message;
      for (const auto& d : *delivered) EXPECT_EQ(d.deliver_tx().code(), types::OK) << d.deliver_tx().log();
      if (h == kBlocks) {
        // While the block is open, "pending" shows its transfers and "latest" does not.
        auto pending = rpc(**http, "eth_getBalance", {Recipient(h).HexPrefixed(), "pending"});
        auto latest = rpc(**http, "eth_getBalance", {Recipient(h).HexPrefixed(), "latest"});
        // Block 3 sends its recipient 1, 2 and 3 wei, and no earlier block pays that address, so
        // it holds 6 in the open block and 0 in the committed state.
        EXPECT_EQ(pending, hexQ(1 + 2 + 3));
        EXPECT_EQ(latest, "0x0");
      }
      auto commit = EndAndCommit(*vc, h);
      ASSERT_TRUE(commit);
      ASSERT_EQ(commit->commit().code(), types::OK) << commit->commit().log();
      ASSERT_EQ(appHash(*commit).size(), 32u);
      lastHash = appHash(*commit);
    }
    EXPECT_EQ(rpc(**http, "eth_blockNumber"), hexQ(kBlocks));
    auto block = rpc(**http, "eth_getBlockByNumber", {hexQ(kBlocks), false});
    ASSERT_TRUE(block.is_object());
    // The commit answer carries the Ethereum block hash itself as 32 raw bytes, so it must match
    // the hex form that JSON-RPC reports.
    EXPECT_EQ(block["hash"], eth::HexPrefixed(eth::AsView(lastHash)));
    EXPECT_EQ(block["transactions"].size(), kPer);
    // With false as the second parameter the block lists transaction hashes, which can be passed
    // straight on to the receipt call.
    auto receipt = rpc(**http, "eth_getTransactionReceipt", {block["transactions"][0]});
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(receipt["status"], "0x1");
    EXPECT_EQ(receipt["blockNumber"], hexQ(kBlocks));
    EXPECT_EQ(rpc(**http, "eth_getBalance", {Recipient(1).HexPrefixed(), "latest"}), hexQ(6));
    EXPECT_EQ(rpc(**http, "net_version"), "1");
    // The same node answers JSON-RPC through the Vantor query.
    types::RequestQuery q;
    q.set_data(R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber","params":[]})");
    auto qr = vc->Call(types::ToRequestQuery(q));
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->query().code(), types::OK) << qr->query().log();
    // The query value is the result as JSON text, so the quotes around 0x3 belong to the expected
    // string.
    EXPECT_EQ(qr->query().value(), "\"" + hexQ(kBlocks) + "\"");
    (*http)->Close();
    vc.reset();
    node.Proc().Signal(SIGINT);
    auto r = node.Proc().Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "captured interrupt, exiting...\n");
  }
  // Restart: the node reports the last commit and the chain goes on from there.
  NodeProcess again(dir.Path(), protocol, rpcPort);
  auto vc = again.Connect();
  ASSERT_TRUE(vc) << again.Log();
  auto info = vc->Call(types::ToRequestInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->info().last_block_height(), kBlocks);
  EXPECT_EQ(info->info().last_block_app_hash(), lastHash);
  // Block 4 uses nonces 9 to 11, so its transfers fit only if the nine from the first session
  // survived the restart.
  auto txs = BlockTxs(kBlocks + 1, kPer);
  ASSERT_TRUE(BeginAndDeliver(*vc, kBlocks + 1, txs));
  auto commit = EndAndCommit(*vc, kBlocks + 1);
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->commit().code(), types::OK) << commit->commit().log();
  auto after = vc->Call(types::ToRequestInfo());
  EXPECT_EQ(after->info().last_block_height(), kBlocks + 1);
  EXPECT_EQ(after->info().last_block_app_hash(), appHash(*commit));
  vc.reset();
  again.Proc().Signal(SIGINT);
  EXPECT_EQ(again.Proc().Wait().status, 1);
}

TEST(NodeEndToEnd, OverTheVantorSocket) { runNodeSession("socket"); }

TEST(NodeEndToEnd, OverGRPC) { runNodeSession("grpc"); }

}  // namespace
}  // namespace orvane::cmd::e2e
