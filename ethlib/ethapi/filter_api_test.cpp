// Filters and subscriptions: a log filter polled over HTTP and a logs subscription over WebSocket
// see the same logs, and both see them removed after a reorganisation; block and pending
// transaction filters; unpolled filters expire.

#include <gtest/gtest.h>

#include <condition_variable>

#include "ethlib/ethapi/filter_api.h"
#include "ethlib/ethapi/marshal.h"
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

// Every bound answers with its own error and leaves the node serving; a zero bound is no bound.
TEST(FilterApi, LogQueriesAndTheFilterTableAreBounded) {
  TestChain chain;
  for (int b = 0; b < 2; ++b) {  // blocks 1 and 2, three logs each
    ASSERT_TRUE(chain.backend->Mine({chain.Tx(kLogger, Word(1)), chain.Tx(kLogger, Word(2)), chain.Tx(kLogger, Word(3))}));
  }
  auto range = [](const char* from, const char* to) { return json{{"fromBlock", from}, {"toBlock", to}}; };
  struct Case {
    LogBounds bounds;
    json criteria;
    size_t logs;          // answered when error is empty
    std::string error;
  } cases[] = {
      {{2, 100, 0}, range("0x1", "0x2"), 6, ""},
      {{2, 100, 0}, range("0x0", "0x2"), 0, "block range too large: 3 blocks, limit 2"},
      {{2, 100, 0}, range("0x2", "0x5"), 0, "block range too large: 4 blocks, limit 2"},  // beyond the head too
      {{100, 6, 0}, range("0x1", "0x2"), 6, ""},
      {{100, 5, 0}, range("0x1", "0x2"), 0, "query returned more than 5 results"},
      {{100, 5, 0}, range("0x2", "0x2"), 3, ""},
      {{0, 0, 0}, range("0x0", "0xffffff"), 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.criteria.dump() + " bounds " + std::to_string(c.bounds.maxBlockRange) + "/" +
                 std::to_string(c.bounds.maxResults));
    FilterOptions options;
    options.bounds = c.bounds;
    auto server = std::make_shared<rpc::Server>();
    ASSERT_TRUE(server->RegisterName("eth", NewFilterService(chain.backend, options)));
    auto client = rpc::DialInProc(server);
    auto id = client->Call("eth_newFilter", {c.criteria});
    ASSERT_TRUE(id);
    for (auto r : {client->Call("eth_getLogs", {c.criteria}), client->Call("eth_getFilterLogs", {*id})}) {
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->size(), c.logs);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, rpc::kServerError);
        EXPECT_EQ(r.error().message, c.error);
      }
    }
  }
}

TEST(FilterApi, InstalledFiltersAreBoundedForAllClientsTogether) {
  TestChain chain;
  chain.backend->logBounds.maxFilters = 3;  // taken from the backend when the options leave it
  auto server = std::make_shared<rpc::Server>();
  ASSERT_TRUE(server->RegisterName("eth", NewFilterService(chain.backend)));
  auto a = rpc::DialInProc(server);
  auto b = rpc::DialInProc(server);
  auto first = a->Call("eth_newBlockFilter");
  ASSERT_TRUE(first);
  ASSERT_TRUE(b->Call("eth_newPendingTransactionFilter"));
  ASSERT_TRUE(a->Call("eth_newFilter", {json::object()}));
  for (auto [client, method, params] : {std::tuple{a, "eth_newBlockFilter", json::array()},
                                        std::tuple{b, "eth_newFilter", json::array({json::object()})},
                                        std::tuple{b, "eth_newPendingTransactionFilter", json::array()}}) {
    auto refused = client->Call(method, params);
    ASSERT_FALSE(refused) << method;
    EXPECT_EQ(refused.error().code, rpc::kLimitExceeded);
    EXPECT_EQ(refused.error().message, "too many filters installed (limit 3)");
  }
  // The installed ones keep working, and uninstalling one frees its place.
  EXPECT_TRUE(a->Call("eth_getFilterChanges", {*first}));
  EXPECT_EQ(*a->Call("eth_uninstallFilter", {*first}), true);
  EXPECT_TRUE(b->Call("eth_newBlockFilter"));
}

// Filters nobody polls share one item budget: each keeps its share, the newest items.
TEST(FilterApi, PolledFiltersShareOneItemBudget) {
  TestChain chain;
  chain.backend->logBounds.maxFilterItems = 4;
  auto server = std::make_shared<rpc::Server>();
  ASSERT_TRUE(server->RegisterName("eth", NewFilterService(chain.backend)));
  rpc::WsServer ws(server, {});
  auto c = *rpc::DialWebsocket("ws://" + *ws.Start("127.0.0.1", 0));
  const json first = *c->Call("eth_newBlockFilter");
  const json second = *c->Call("eth_newBlockFilter");
  // Heads reach subscribers in the order they subscribed: when the subscription has the last
  // block, both filters have it too.
  Inbox heads;
  ASSERT_TRUE(c->Subscribe("eth", {"newHeads"}, [&](const json& h) { heads.Add(h); }));
  json hashes = json::array();
  for (int i = 0; i < 5; ++i) hashes.push_back(chain.backend->Mine({})->Hash().HexPrefixed());
  ASSERT_EQ(heads.WaitFor(5).size(), 5u);
  for (const json& id : {first, second})
    EXPECT_EQ(*c->Call("eth_getFilterChanges", {id}), json::array({hashes[3], hashes[4]}));
}

// The log list written as text is the tree's text, for every shape of log.
TEST(FilterApi, LogsAsTextMatchTheirTree) {
  Log plain;
  Log full;
  full.address = kLogger;
  full.topics = {Hash::FromHex("0x" + std::string(64, 'a')).value(), Hash()};
  full.data = Word(0x1234);
  full.blockNumber = 0x1f;
  full.txHash = Hash::FromHex("0x" + std::string(64, '7')).value();
  full.txIndex = 3;
  full.blockHash = Hash::FromHex("0x" + std::string(64, 'b')).value();
  full.index = 300;
  Log removed = full;
  removed.removed = true;
  removed.topics.clear();
  const std::vector<std::vector<Log>> lists = {{}, {plain}, {full}, {plain, full, removed}};
  for (const auto& logs : lists) {
    EXPECT_EQ(MarshalLogsText(logs), rpc::Dump(MarshalLogs(logs)));
  }
}

}  // namespace
}  // namespace eth::ethapi
