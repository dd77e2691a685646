/*
 * Checks how command-line flags end up in the node and Ethereum configurations. withFlags parses
 * real arguments with the four global flag groups and hands the resulting context to a callback,
 * so defaults and IsSet behave as they do in the program. The trie cache generation count is
 * process-wide, and the test that changes it also restores it.
 */
#include "cmd/utils/node_config.h"

#include <gtest/gtest.h>

#include "cmd/utils/flags.h"
#include "cmd/utils/full_node.h"
#include "ethlib/trie/trie.h"

namespace orvane::utils {
namespace {

// withFlags parses args with the program's global flags and runs fn on the context.
void withFlags(std::vector<std::string> args, const std::function<void(const cli::Context&)>& fn) {
  cli::App app;
  app.name = "orvane";
  for (auto group : {NodeFlags(), RPCFlags(), RPCLimitFlags(), OrvaneFlags()})
    app.flags.insert(app.flags.end(), group.begin(), group.end());
  // The action captures fn by reference, which is fine because Run is called below while fn is
  // still alive.
  app.action = [&](const cli::Context& ctx) -> eth::Status {
    fn(ctx);
    return {};
  };
  // The argument list starts with the program name, as argv does, so callers pass only the flags.
  args.insert(args.begin(), "orvane");
  std::ostringstream out;
  // A fatal assertion returns only from this helper, not from the test that called it.
  ASSERT_TRUE(app.Run(args, out)) << out.str();
}

using Modules = std::vector<std::string>;

TEST(NodeConfig, Endpoints) {
  struct Case {
    std::vector<std::string> args;
    std::string httpHost;
    Modules httpModules;
    std::string wsHost;
    Modules wsModules;
  } cases[] = {
      {{}, "", {"net", "web3", "eth"}, "", {"net", "web3", "eth"}},
      {{"--rpc"}, "127.0.0.1", {"net", "web3", "eth"}, "", {"net", "web3", "eth"}},
      {{"--rpcaddr", "0.0.0.0"}, "", {"net", "web3", "eth"}, "", {"net", "web3", "eth"}},
      {{"--rpc", "--rpcaddr", "0.0.0.0"}, "0.0.0.0", {"net", "web3", "eth"}, "", {"net", "web3", "eth"}},
      {{"--rpc", "--rpcapi", "eth, net"}, "127.0.0.1", {"eth", "net"}, "", {"net", "web3", "eth"}},
      {{"--ws", "--wsapi", " txpool ,eth"}, "", {"net", "web3", "eth"}, "127.0.0.1", {"txpool", "eth"}},
      {{"--ws", "--wsaddr", "::1"}, "", {"net", "web3", "eth"}, "::1", {"net", "web3", "eth"}},
  };
  for (const auto& c : cases) {
    withFlags(c.args, [&](const cli::Context& ctx) {
      auto cfg = NodeConfigFromFlags(ctx);
      SCOPED_TRACE(c.args.empty() ? "<none>" : c.args[0]);
      EXPECT_EQ(cfg.http_host, c.httpHost);
      EXPECT_EQ(cfg.http_port, 8545);
      EXPECT_EQ(cfg.http_modules, c.httpModules);
      EXPECT_EQ(cfg.ws_host, c.wsHost);
      EXPECT_EQ(cfg.ws_port, 8546);
      EXPECT_EQ(cfg.ws_modules, c.wsModules);
      EXPECT_EQ(cfg.name, "orvane");
      EXPECT_EQ(cfg.max_peers, 0);
      EXPECT_TRUE(cfg.no_discovery);
      EXPECT_EQ(cfg.p2p_listen_addr, ":30303");
    });
  }
}

TEST(NodeConfig, DataDirectoryAndIPC) {
  withFlags({"--datadir", "/tmp/orvane-x"}, [](const cli::Context& ctx) {
    auto cfg = NodeConfigFromFlags(ctx);
    // The IPC name is resolved against the data directory itself, while the instance directory
    // adds the node name.
    EXPECT_EQ(cfg.IPCEndpoint(), "/tmp/orvane-x/tarn.ipc");
    EXPECT_EQ(cfg.InstanceDir(), "/tmp/orvane-x/orvane");
  });
  // Disabling IPC wins over a given data directory: the endpoint is empty, not a bare path.
  withFlags({"--datadir", "/tmp/orvane-x", "--ipcdisable"},
            [](const cli::Context& ctx) { EXPECT_EQ(NodeConfigFromFlags(ctx).IPCEndpoint(), ""); });
}

// The subscription and queue bounds go to the node configuration and the other four to the
// Ethereum one, so each row checks both. The queue is given in megabytes and compared in bytes: 1
// becomes 1048576. The last row checks that 0 arrives as 0 and is not replaced by a default.
TEST(RpcBounds, FlagsReachTheNodeAndTheEthereumConfig) {
  struct Case {
    std::vector<std::string> args;
    uint64_t range, results, filters, items;
    size_t subscriptions, queueBytes;
  } cases[] = {
      {{}, 10'000, 10'000, 10'000, 1'000'000, 1024, size_t(64) << 20},
      {{"--rpc.logs.maxrange", "500", "--rpc.logs.maxresults", "20", "--rpc.filters.max", "3"}, 500, 20, 3,
       1'000'000, 1024, size_t(64) << 20},
      {{"--rpc.subscriptions.max", "2", "--rpc.sendqueue", "1", "--rpc.filters.maxitems", "7"}, 10'000, 10'000,
       10'000, 7, 2, size_t(1) << 20},
      {{"--rpc.logs.maxrange", "0", "--rpc.subscriptions.max", "0", "--rpc.sendqueue", "0"}, 0, 10'000, 10'000,
       1'000'000, 0, 0},
  };
  for (const auto& c : cases) {
    withFlags(c.args, [&](const cli::Context& ctx) {
      SCOPED_TRACE(c.args.empty() ? "<none>" : c.args[0]);
      auto node = NodeConfigFromFlags(ctx);
      EXPECT_EQ(node.max_subscriptions_per_conn, c.subscriptions);
      EXPECT_EQ(node.max_outbound_bytes, c.queueBytes);
      auto eth = EthConfigFromFlags(ctx, ethservice::DefaultConfig());
      EXPECT_EQ(eth.rpcLogRange, c.range);
      EXPECT_EQ(eth.rpcLogResults, c.results);
      EXPECT_EQ(eth.rpcMaxFilters, c.filters);
      EXPECT_EQ(eth.rpcMaxFilterItems, c.items);
    });
  }
}

TEST(EthConfig, FlagsAndForcedValues) {
  // Saved because the setting outlives each configuration and would leak into other tests.
  const uint32_t gens = eth::trie::CacheGenerations();
  // Values that are not positive must leave the current count untouched.
  for (auto v : {"0", "-5"}) {
    withFlags({"--trie-cache-gens", v}, [](const cli::Context& ctx) {
      (void)EthConfigFromFlags(ctx, ethservice::DefaultConfig());
    });
    EXPECT_EQ(eth::trie::CacheGenerations(), gens) << v;
  }
  withFlags({"--cache", "512", "--gasprice", "7", "--vmdebug", "--gpoblocks", "3", "--trie-cache-gens", "60"},
            [](const cli::Context& ctx) {
              auto cfg = EthConfigFromFlags(ctx, ethservice::DefaultConfig());
              EXPECT_EQ(cfg.databaseCache, 512);
              EXPECT_EQ(cfg.gasPrice, eth::uint256(7));
              EXPECT_TRUE(cfg.enablePreimageRecording);
              EXPECT_EQ(cfg.gpo.blocks, 3);
              // The percentile flag is not given, so the library default has to survive next to
              // the changed block count.
              EXPECT_EQ(cfg.gpo.percentile, 50);
              EXPECT_EQ(cfg.maxPeers, 0);
              EXPECT_TRUE(cfg.powFake);
            });
  EXPECT_EQ(eth::trie::CacheGenerations(), 60u);
  // Put back before the last block, which checks the configuration without any flags.
  eth::trie::SetCacheGenerations(gens);
  withFlags({}, [](const cli::Context& ctx) {
    auto cfg = EthConfigFromFlags(ctx, ethservice::DefaultConfig());
    EXPECT_EQ(cfg.networkId, 1u);
    // Without the flag, this value comes from DefaultConfig, since the cache size is copied only
    // when set; the same holds for the gas price below.
    EXPECT_EQ(cfg.databaseCache, 128);
    EXPECT_EQ(cfg.gasPrice, eth::uint256(18000000000ull));
    EXPECT_FALSE(cfg.enablePreimageRecording);
  });
}

// The exact number depends on the machine's open-file limit, so only the range is checked; 1024 is
// half of the 2048 cap. The call may raise this process's limit.
TEST(NodeConfig, DatabaseHandlesAreHalfTheAllowanceUpTo2048) {
  int h = DatabaseHandles();
  EXPECT_GT(h, 0);
  EXPECT_LE(h, 1024);
}

}  // namespace
}  // namespace orvane::utils
