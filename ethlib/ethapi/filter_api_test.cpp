// Filters and subscriptions: a log filter polled over HTTP and a logs subscription over WebSocket
// see the same logs, and both see them removed after a reorganisation; block and pending
// transaction filters; unpolled filters expire.

#include <gtest/gtest.h>

#include <condition_variable>

#include "ethlib/ethapi/filter_api.h"
#include "ethlib/ethapi/testing_chain.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

using namespace testing;
using rpc::json;

// Inbox collects notifications from the client's reading thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> items;
  void Add(const json& v) {
    std::lock_guard lock(mu);
    items.push_back(v);
    cv.notify_all();
  }
  // WaitFor waits until n items arrived (bounded, so a fault fails instead of hanging).
  std::vector<json> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return items.size() >= n; });
    return items;
  }
};

// pollUntil polls a filter until it has delivered n items in total.
json pollUntil(rpc::Client& c, const json& id, size_t n) {
  json all = json::array();
  for (int i = 0; i < 1000 && all.size() < n; ++i) {
    auto r = c.Call("eth_getFilterChanges", {id});
    EXPECT_TRUE(r) << r.error().message;
    if (!r) break;
    for (auto& v : *r) all.push_back(v);
    if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

TEST(FilterApi, LogFilterAndLogsSubscriptionDeliverTheSameLogsAndTheirRemoval) {
  TestChain chain;
  Endpoints ep(chain);
  auto http = ep.Http();
  auto ws = ep.Ws();
  json criteria{{"address", kLogger.HexPrefixed()}};
  auto filter = http->Call("eth_newFilter", {criteria});
  ASSERT_TRUE(filter) << filter.error().message;
  Inbox inbox;
  auto sub = ws->Subscribe("eth", json::array({"logs", criteria}), [&](const json& r) { inbox.Add(r); });
  ASSERT_TRUE(sub) << sub.error().message;
  Inbox heads;
  auto headSub = ws->Subscribe("eth", {"newHeads"}, [&](const json& r) { heads.Add(r); });
  ASSERT_TRUE(headSub);

  Block genesis = chain.backend->CurrentBlock();
  auto mined = chain.backend->Mine({chain.Tx(kLogger, Word(5)), chain.Tx(kAdder, {}), chain.Tx(kLogger, Word(6))});
  ASSERT_TRUE(mined);
  auto polled = pollUntil(*http, *filter, 2);
  auto pushed = inbox.WaitFor(2);
  ASSERT_EQ(polled.size(), 2u);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(polled, json(pushed));
  EXPECT_EQ(polled[0]["data"], rpc::EncodeData(Word(5)));
  EXPECT_EQ(polled[1]["logIndex"], "0x1");
  EXPECT_EQ(polled[1]["transactionIndex"], "0x2");
  EXPECT_EQ(polled[0]["blockHash"], mined->Hash().HexPrefixed());
  ASSERT_EQ(heads.WaitFor(1).size(), 1u);
  EXPECT_EQ(heads.WaitFor(1)[0]["hash"], mined->Hash().HexPrefixed());
  // getFilterLogs re-reads the chain for the filter's criteria; getLogs the same.
  EXPECT_EQ(*http->Call("eth_getFilterLogs", {*filter}), polled);
  EXPECT_EQ(*http->Call("eth_getLogs", {{{"fromBlock", "0x0"}, {"address", kLogger.HexPrefixed()}}}), polled);

  // A heavier branch from genesis replaces the block: its logs come back flagged removed.
  auto side1 = chain.backend->MineOn(genesis, {}, 3);
  ASSERT_TRUE(side1);
  ASSERT_TRUE(chain.backend->MineOn(*side1, {}, 3));
  auto removedPolled = pollUntil(*http, *filter, 2);
  auto all = inbox.WaitFor(4);
  ASSERT_EQ(removedPolled.size(), 2u);
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    json expected = polled[i];
    expected["removed"] = true;
    EXPECT_EQ(removedPolled[i], expected);
    EXPECT_EQ(all[2 + i], expected);
  }
  EXPECT_EQ(*http->Call("eth_getLogs", {{{"fromBlock", "0x0"}, {"address", kLogger.HexPrefixed()}}}), json::array());
}

TEST(FilterApi, BlockAndPendingTransactionFilters) {
  TestChain chain;
  Endpoints ep(chain);
  auto http = ep.Http();
  auto blocks = *http->Call("eth_newBlockFilter");
  auto txs = *http->Call("eth_newPendingTransactionFilter");
  Inbox pending;
  auto ws = ep.Ws();
  ASSERT_TRUE(ws->Subscribe("eth", {"newPendingTransactions"}, [&](const json& r) { pending.Add(r); }));
  auto tx = chain.Tx(kRecipient, {}, 1, 21000);
  ASSERT_TRUE(*http->Call("eth_sendRawTransaction", {rpc::EncodeData(tx->Encode())}) == tx->Hash().HexPrefixed());
  EXPECT_EQ(pollUntil(*http, txs, 1), json::array({tx->Hash().HexPrefixed()}));
  EXPECT_EQ(pending.WaitFor(1), std::vector<json>{tx->Hash().HexPrefixed()});
  auto b1 = chain.backend->Mine({tx});
  auto b2 = chain.backend->Mine({});
  EXPECT_EQ(pollUntil(*http, blocks, 2), json::array({b1->Hash().HexPrefixed(), b2->Hash().HexPrefixed()}));
  EXPECT_EQ(*http->Call("eth_getFilterChanges", {blocks}), json::array());
  EXPECT_EQ(*http->Call("eth_uninstallFilter", {blocks}), true);
  EXPECT_FALSE(http->Call("eth_getFilterChanges", {blocks}));
  EXPECT_EQ(*http->Call("eth_uninstallFilter", {blocks}), false);
}

TEST(FilterApi, FiltersExpireWhenNotPolledForTheTimeout) {
  TestChain chain;
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  FilterOptions options;
  options.now = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
  auto server = std::make_shared<rpc::Server>();
  ASSERT_TRUE(server->RegisterName("eth", NewFilterService(chain.backend, options)));
  auto c = rpc::DialInProc(server);
  auto kept = *c->Call("eth_newBlockFilter");
  auto left = *c->Call("eth_newFilter", {json::object()});
  // Polling renews the deadline; four minutes apart twice keeps a filter, five unpolled drop it.
  *now = 240;
  EXPECT_TRUE(c->Call("eth_getFilterChanges", {kept}));
  *now = 301;
  EXPECT_TRUE(c->Call("eth_getFilterChanges", {kept}));
  auto gone = c->Call("eth_getFilterChanges", {left});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "filter not found");
  EXPECT_FALSE(c->Call("eth_getFilterLogs", {left}));
}

}  // namespace
}  // namespace eth::ethapi
