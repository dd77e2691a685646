#include "ethereum/backend.h"

#include <gtest/gtest.h>

#include "ethereum/null_block_processor.h"
#include "ethereum/testing_service.h"
#include "ethlib/core/chain_events.h"
#include "ethlib/ethapi/apis.h"

namespace orvane::ethereum {
namespace {

using testing::NewTestBackend;
using testing::StandInService;

// Without a service argument the entry gets a plain one, which fails the cast to MiningWorkService
// and is therefore kept unless its namespace is "miner".
eth::rpc::API entry(const char* ns, std::shared_ptr<eth::rpc::Service> s = nullptr, bool pub = true) {
  return {ns, "1.0", s ? s : std::make_shared<eth::rpc::Service>(), pub};
}

TEST(Backend, APIsDropMiningAndServeTheirOwnNet) {
  auto service = StandInService::New();
  // The library's set in its serving order, with a clique entry after personal.
  service->apis = {entry("eth"), entry("eth"), entry("eth"), entry("txpool"), entry("debug"),
                   entry("debug", nullptr, false), entry("eth"), entry("personal", nullptr, false),
                   entry("clique", nullptr, false), entry("eth"),
                   entry("eth", std::make_shared<eth::ethapi::MiningWorkService>()), entry("eth"),
                   entry("miner", nullptr, false), entry("eth"), entry("admin", nullptr, false),
                   entry("debug"), entry("debug", nullptr, false), entry("net")};
  BackendConfig cfg;
  cfg.networkId = 1;
  auto backend = NewTestBackend(service, nullptr, cfg);
  auto apis = backend->APIs();
  size_t nets = 0;
  for (const auto& api : apis) {
    EXPECT_NE(api.ns, "miner");
    EXPECT_FALSE(std::dynamic_pointer_cast<eth::ethapi::MiningWorkService>(api.service));
    if (api.ns != "net") continue;
    ++nets;
    EXPECT_TRUE(api.is_public);
    // The lambda calls the method directly with an empty argument array, without a JSON-RPC server
    // in between.
    auto call = [&](const char* m) { return (*api.service->FindMethod(m))(eth::rpc::json::array()); };
    EXPECT_EQ(*call("version"), "1");
    EXPECT_EQ(*call("listening"), true);
    EXPECT_EQ(*call("peerCount"), "0x0");
  }
  EXPECT_EQ(nets, 1u);
  // Everything else stays, in order: the library's set minus the two mining entries.
  EXPECT_EQ(apis.size(), service->apis.size() - 2);
  // The set has 18 entries and 16 remain. The dropped ones sat at indexes 10 and 12, behind
  // clique, so clique keeps index 8.
  EXPECT_EQ(apis[8].ns, "clique");
  EXPECT_TRUE(backend->Protocols().empty());
}

TEST(Backend, NetVersionIsTheConfiguredNetworkInDecimal) {
  auto service = StandInService::New();
  service->apis = {entry("net")};
  BackendConfig cfg;
  // A value other than the default 1 shows that the number comes from the configuration.
  cfg.networkId = 4242;
  auto api = NewTestBackend(service, nullptr, cfg)->APIs().at(0);
  EXPECT_EQ(*(*api.service->FindMethod("version"))(eth::rpc::json::array()), "4242");
}

TEST(Backend, ConstructionInstallsTheAcceptingValidatorAndAnnouncesTheHead) {
  auto service = StandInService::New();
  // The subscription is taken first because the event is posted during construction and would
  // otherwise be missed.
  auto heads = service->mux->Subscribe<eth::ChainHeadEvent>();
  auto backend = NewTestBackend(service);
  auto ev = heads->NextFor(std::chrono::milliseconds(1000));
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::any_cast<eth::ChainHeadEvent>(ev->data).block.Hash(),
            service->BlockChain().CurrentBlock().Hash());
  EXPECT_TRUE(std::dynamic_pointer_cast<NullBlockProcessor>(service->BlockChain().GetValidator()));
  EXPECT_FALSE(backend->Pending().hasWork());
}

TEST(Backend, FactoryErrorFailsConstruction) {
  // The factory fails before any chain exists, so construction has to return its error without
  // touching a service; the null client is never used.
  auto b = NewBackendWith(
      [](std::shared_ptr<eth::ethapi::PendingProvider>) -> eth::Result<std::shared_ptr<EthereumService>> {
        return eth::Err("database locked");
      },
      {}, nullptr);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "database locked");
}

TEST(Backend, StopWithoutStartStopsTheService) {
  auto service = StandInService::New();
  auto backend = NewTestBackend(service);
  // With no subscription and no thread, Stop skips both steps and still has to reach the service.
  EXPECT_TRUE(backend->Stop());
  EXPECT_TRUE(service->stopped);
}

}  // namespace
}  // namespace orvane::ethereum
