#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>

#include "ethereum/backend.h"
#include "ethereum/testing_service.h"
#include "ethlib/common/hex.h"
#include "ethlib/core/tx_events.h"
#include "rpc/lib/client/stand_in_server.h"
#include "rpc/lib/client/uri_client.h"

namespace orvane::ethereum {
namespace {

using rpcclient::testing::StandInReply;
using rpcclient::testing::StandInRequest;
using rpcclient::testing::StandInServer;
using testing::LogCapture;
using testing::NewTestBackend;
using testing::StandInService;

const eth::Address kRecipient = eth::Address::FromView(eth::Bytes(20, 0x77));
constexpr auto kWait = std::chrono::seconds(10);

// Builds the request body expected for tx. The 0x is put in front after the upper-casing, so its x
// stays lower case while the hex digits are capitals.
std::string txField(const eth::Transaction& tx) {
  std::string h = eth::Hex(tx.Encode());
  for (auto& c : h) c = char(std::toupper(static_cast<unsigned char>(c)));
  return "tx=0x" + h;
}

// broadcasts: the bodies of the broadcast_tx_sync requests the server saw, in order.
std::vector<std::string> broadcasts(const StandInServer& s) {
  std::vector<std::string> out;
  for (const auto& r : s.Requests())
    if (r.path == "/broadcast_tx_sync") out.push_back(r.body);
  return out;
}

// Joins a service and a backend whose client talks to address. service is declared before backend
// because the backend's initializer uses it.
struct Forwarding {
  explicit Forwarding(const std::string& address, rpcclient::URIClientOptions opts = {})
      : service(StandInService::New()),
        backend(NewTestBackend(service, rpcclient::NewURIClient(address, opts))) {
    // Has to come before Start to cover the first wait; with the default interval each retry would
    // cost a test seconds.
    backend->SetServerRetryInterval(std::chrono::milliseconds(100));
  }
  void post(uint64_t nonce) { ASSERT_TRUE(service->mux->Post(eth::TxPreEvent{tx(nonce)})); }
  // Signs afresh on each call. Tests compare a body received earlier with a transaction rebuilt
  // here, so the same nonce has to give the same bytes.
  eth::Transaction tx(uint64_t nonce) { return service->Tx(nonce, kRecipient); }
  std::shared_ptr<StandInService> service;
  std::shared_ptr<Backend> backend;
};

// The other tests set an interval of their own, so only this one would notice a changed default.
TEST(TxForwarding, RetryIntervalIsThreeSeconds) {
  EXPECT_EQ(kServerRetryInterval, std::chrono::seconds(3));
}

TEST(TxForwarding, WaitsForTheConsensusNodeThenForwardsInPostingOrder) {
  uint16_t port;
  {
    // The probe lives just long enough to learn a port number; after the block nothing of this
    // test listens there until the real server starts.
    auto probe = StandInServer::Tcp([](const StandInRequest&) { return StandInReply{}; });
    port = probe->Port();
  }
  LogCapture logs;
  Forwarding f("tcp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(f.backend->Start());
  f.post(0);  // admitted while the task waits
  // Polls for at most 100 times 50 ms, about 5 seconds. Two log lines are wanted because one would
  // not show that the wait is repeated.
  for (int i = 0; i < 100 && logs.Count("INFO Waiting for ambrel endpoint to start err=") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(logs.Count("INFO Waiting for ambrel endpoint to start err="), 2u);
  auto server = StandInServer::Tcp([](const StandInRequest&) { return StandInReply{}; }, port);
  ASSERT_TRUE(server);
  f.post(1);
  f.post(2);
  // Four requests are the one status call that succeeds and the three broadcasts; the earlier
  // failed calls reached no server.
  ASSERT_TRUE(server->WaitForRequests(4, kWait));
  auto reqs = server->Requests();
  EXPECT_EQ(reqs[0].path, "/status");
  EXPECT_EQ(broadcasts(*server),
            (std::vector<std::string>{txField(f.tx(0)), txField(f.tx(1)), txField(f.tx(2))}));
  ASSERT_TRUE(f.backend->Stop());
}

TEST(TxForwarding, ErrorAnswerLogsOnceAndTheNextTransactionIsStillSent) {
  LogCapture logs;
  // First broadcast answers an error text, the rest succeed.
  std::atomic<int> broadcastsSeen{0};
  // The counter goes up only for broadcasts, since the path is compared first, so the status
  // request does not use up the failing answer.
  auto failing = StandInServer::Tcp([&](const StandInRequest& r) {
    StandInReply reply;
    if (r.path == "/broadcast_tx_sync" && broadcastsSeen++ == 0)
      reply.body = R"({"jsonrpc":"2.0","id":"","result":{},"error":"mempool is full"})";
    return reply;
  });
  Forwarding f(failing->Address());
  ASSERT_TRUE(f.backend->Start());
  f.post(0);
  f.post(1);
  // Both transactions have the same sender, so the second goes out only after the first one's
  // error has been logged. The third request therefore means that the log line is there.
  ASSERT_TRUE(failing->WaitForRequests(3, kWait));
  ASSERT_TRUE(f.backend->Stop());
  EXPECT_EQ(broadcasts(*failing), (std::vector<std::string>{txField(f.tx(0)), txField(f.tx(1))}));
  EXPECT_EQ(logs.Count("ERROR Broadcast error err=Response error: mempool is full"), 1u);
  // The shorter prefix matches any broadcast error, so together with the line above it shows that
  // the second transaction caused none.
  EXPECT_EQ(logs.Count("ERROR Broadcast error"), 1u);
}

TEST(TxForwarding, TypedTransactionsTravelInTheirBinaryForm) {
  auto server = StandInServer::Tcp([](const StandInRequest&) { return StandInReply{}; });
  Forwarding f(server->Address());
  eth::TxData d;
  d.type = eth::kDynamicFeeTxType;
  d.chainId = 1;
  d.gasPrice = 2'000'000'000;
  d.gasTipCap = 1;
  d.gas = 21000;
  d.to = kRecipient;
  const eth::Transaction tx = *eth::SignTx(eth::Transaction(d), eth::Signer::London(1), testing::TestKey());
  ASSERT_TRUE(f.backend->Start());
  ASSERT_TRUE(f.service->mux->Post(eth::TxPreEvent{tx}));
  ASSERT_TRUE(server->WaitForRequests(2, kWait));
  ASSERT_TRUE(f.backend->Stop());
  ASSERT_EQ(broadcasts(*server), std::vector<std::string>{txField(tx)});
  // The envelope type comes first; the consensus node hands the same bytes to check_tx.
  EXPECT_EQ(broadcasts(*server)[0].rfind("tx=0x02", 0), 0u);
  // Decoding the encoded bytes must give the same hash, so the binary form loses nothing that the
  // hash covers.
  EXPECT_EQ(eth::Transaction::Decode(tx.Encode())->Hash(), tx.Hash());
}

TEST(TxForwarding, SilentEndpointNeverStallsBlockExecution) {
  rpcclient::URIClientOptions quick;
  // Each unanswered broadcast fails after 300 ms, which lets the sender's next transaction go out.
  quick.callTimeout = std::chrono::milliseconds(300);
  auto silent = StandInServer::Tcp([](const StandInRequest& r) {
    StandInReply reply;
    reply.silent = r.path == "/broadcast_tx_sync";
    return reply;
  });
  LogCapture logs;
  Forwarding f(silent->Address(), quick);
  ASSERT_TRUE(f.backend->ResetWork(eth::Address{}));
  ASSERT_TRUE(f.backend->Start());
  for (uint64_t n = 0; n < 3; ++n) f.post(n);
  // The status request and the first broadcast, which is now unanswered.
  ASSERT_TRUE(silent->WaitForRequests(2, kWait));
  // The forwarding task is stuck waiting on the endpoint; blocks still run.
  types::Header h;
  h.set_time(10);
  ASSERT_TRUE(f.backend->UpdateHeaderWithTimeInfo(&h));
  ASSERT_TRUE(f.backend->DeliverTx(f.tx(0)));
  ASSERT_TRUE(f.backend->AccumulateRewards(nullptr));
  ASSERT_TRUE(f.backend->Commit(eth::Address{}));
  // Status and all three broadcasts: one sender's sends follow each other, so the third starts
  // after two timeouts, about 600 ms after the first.
  ASSERT_TRUE(silent->WaitForRequests(4, kWait));
  silent->Stop();
  ASSERT_TRUE(f.backend->Stop());
  // A lower bound is enough, as the last broadcast may still be open when the server stops.
  EXPECT_GE(logs.Count("ERROR Broadcast error err="), 1u);
}

TEST(TxForwarding, NothingIsSentAfterStop) {
  auto server = StandInServer::Tcp([](const StandInRequest&) { return StandInReply{}; });
  Forwarding f(server->Address());
  ASSERT_TRUE(f.backend->Start());
  f.post(0);
  ASSERT_TRUE(server->WaitForRequests(2, kWait));
  ASSERT_TRUE(f.backend->Stop());
  (void)f.service->mux->Post(eth::TxPreEvent{f.tx(1)});
  // Gives a wrongly sent transaction time to arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(broadcasts(*server).size(), 1u);
}

TEST(TxForwarding, StopEndsTheWaitForADownEndpoint) {
  Forwarding f("unix:///nonexistent/consensus.sock");
  // Much longer than the test should take, so a Stop that did not wake the wait would show as a
  // delay of about a minute.
  f.backend->SetServerRetryInterval(std::chrono::seconds(60));
  ASSERT_TRUE(f.backend->Start());
  // Lets the task make its failed call and enter the wait before Stop is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(f.backend->Stop());
}

TEST(TxForwarding, SendersGoSideBySideAndEachKeepsItsNonceOrder) {
  constexpr int kSenders = 6, kNonces = 40;
  auto service = StandInService::New();
  // Every transaction's form field, mapped to its sender and nonce.
  std::map<std::string, std::pair<int, uint64_t>> byField;
  std::vector<std::vector<eth::Transaction>> txs(kSenders);
  for (int s = 0; s < kSenders; ++s) {
    std::string hex(64, '0');
    // Sets the high digit of the last byte, which gives each sender a distinct nonzero key: s = 0
    // ends in 10 and s = 5 in 60.
    hex[62] = char('1' + s);
    const auto key = *eth::PrivateKey::FromHex(hex);
    for (uint64_t n = 0; n < kNonces; ++n) {
      txs[s].push_back(*eth::SignTx(eth::NewTransaction(n, kRecipient, 1, 21000, 1, {}),
                                    eth::MakeSigner(*service->genesis.config, 1), key));
      byField[txField(txs[s].back())] = {s, n};
    }
  }
  // The first broadcast is held until one of another sender arrives, which only a forwarder
  // that does not wait for each answer can send; answers come after uneven pauses so that the
  // senders' broadcasts interleave.
  std::mutex mu;
  std::condition_variable cv;
  std::set<int> sendersSeen;
  std::mt19937 rng(7);
  auto server = StandInServer::Tcp([&](const StandInRequest& r) {
    StandInReply reply;
    if (r.path != "/broadcast_tx_sync") return reply;
    // The lock covers sendersSeen and rng, which handlers running at the same time share.
    std::unique_lock lock(mu);
    auto it = byField.find(r.body);
    if (it != byField.end()) sendersSeen.insert(it->second.first);
    cv.notify_all();
    // Waiting releases mu, so another sender's handler can get in and fulfil the condition. Once
    // two senders have been seen it holds at once for later requests. After a timeout the error
    // answer ends up in the log, where the count below finds it.
    if (!cv.wait_for(lock, kWait, [&] { return sendersSeen.size() >= 2; }))
      reply.body = R"({"jsonrpc":"2.0","id":"","result":{},"error":"one broadcast at a time"})";
    // Gives a pause of 0, 1 or 2 ms.
    reply.delay = std::chrono::milliseconds(rng() % 3);
    return reply;
  });
  LogCapture logs;
  auto backend = NewTestBackend(service, rpcclient::NewURIClient(server->Address()));
  ASSERT_TRUE(backend->Start());
  // Posted as the pool announces them: each sender's in nonce order, senders interleaved.
  for (uint64_t n = 0; n < kNonces; ++n)
    for (int s = 0; s < kSenders; ++s) ASSERT_TRUE(service->mux->Post(eth::TxPreEvent{txs[s][n]}));
  // One status request and 6 * 40 = 240 broadcasts, 241 in all.
  ASSERT_TRUE(server->WaitForRequests(1 + kSenders * kNonces, kWait));
  ASSERT_TRUE(backend->Stop());
  EXPECT_EQ(logs.Count("ERROR Broadcast error"), 0u);
  std::vector<std::vector<uint64_t>> order(kSenders);
  for (const auto& body : broadcasts(*server)) {
    auto it = byField.find(body);
    ASSERT_NE(it, byField.end());
    // Appends nonces in the order the requests were recorded, separately for each sender.
    order[it->second.first].push_back(it->second.second);
  }
  std::vector<uint64_t> want(kNonces);
  std::iota(want.begin(), want.end(), 0);
  // Comparing whole lists with 0 to 39 catches a lost or repeated transaction as well as a swapped
  // pair.
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(order[s], want) << "sender " << s;
}

}  // namespace
}  // namespace orvane::ethereum
