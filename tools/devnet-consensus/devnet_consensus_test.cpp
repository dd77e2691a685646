#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ethlib/common/hex.h"
#include "tools/devnet-consensus/args.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/system_calls.h"
#include "ethlib/core/types/fee_market.h"
#include "tools/devnet-consensus/block_log.h"
#include "tools/devnet-consensus/genesis.h"
#include "tools/devnet-consensus/mempool.h"
#include "tools/devnet-consensus/node.h"
#include "tools/devnet-consensus/options.h"
#include "tools/devnet-consensus/rpc_server.h"
#include "tools/devnet-consensus/stand_in_app.h"
#include "vantor/server/socket_server.h"
#include "vantor/server/test_support.h"

namespace orvane::devnet {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::MakeTx;
using testing::StandInApp;

// A body that is not JSON is held as a discarded value, for which is_object() is false; the status
// stays usable either way.
struct Reply {
  int status = 0;
  json body;
};

// Opens a new connection for each call and blocks until the whole response is read. Connection and
// read failures throw, so a caller that expects one must catch it. The form is sent for POST only
// and ignored for other verbs.
Reply request(const std::string& hostPort, http::verb verb, const std::string& target, const std::string& form = "") {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::asio::ip::tcp::socket sock(ioc);
  const size_t colon = hostPort.rfind(':');
  boost::asio::connect(sock, resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1)));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, hostPort);
  if (verb == http::verb::post) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = form;
    // Sets Content-Length from the body, so it must come after the body is filled in; without it
    // the server could not tell where the form ends.
    req.prepare_payload();
  }
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Allows 64 MiB (64 << 20 = 67,108,864 bytes), since Beast's default limit for a response is
  // lower and a reply with whole blocks may be long.
  parser.body_limit(64 << 20);
  http::read(sock, buf, parser);
  const auto& res = parser.get();
  // The last argument turns parse exceptions off, so a malformed body does not hide the HTTP
  // status from the test.
  return {static_cast<int>(res.result_int()), json::parse(res.body(), nullptr, false)};
}

Reply post(const std::string& hostPort, const std::string& path, const std::string& form = "") {
  return request(hostPort, http::verb::post, path, form);
}
Reply get(const std::string& hostPort, const std::string& target) { return request(hostPort, http::verb::get, target); }

// Only the digits are raised, the prefix stays lower case: the bytes 01 AB become "0x01AB".
// Broadcasts therefore send upper-case hex, while the hashes looked up later use the form of
// HexPrefixed().
std::string upperHex(const eth::Bytes& b) {
  std::string h = eth::Hex(b);
  for (auto& c : h) c = static_cast<char>(std::toupper(c));
  return "0x" + h;
}

// Waits for a condition of a concurrent process; fails the test instead of hanging it.
template <typename F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait. The
  // limit decides when the last poll may start, not how long a single call of f may take.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more try after the deadline, for a condition that became true during the last sleep.
  return f();
}

// scratchDir: an empty folder of this process and test.
fs::path scratchDir(const std::string& tag) {
  // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
  // current_test_info() is null outside a running test, so call this from SetUp or a test body.
  fs::path p = fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Only clears what an earlier process with the same id may have left. The folder is not created
  // here, so a test that writes into it directly must create it first.
  fs::remove_all(p);
  return p;
}

// Holds one application, its socket server, one node and its RPC server. The members outlive a
// stop, so a test can restart one side and compare it with what the other side remembers.
class Devnet : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratchDir("devnet-consensus");
    // Chosen once per test: a second application started later listens where the node is already
    // trying to reconnect.
    appAddr_ = "unix://" + server::testing::TempSocketPath("devnet");
  }
  void TearDown() override {
    // The node goes before the application it talks to, and the folder goes last because the node
    // keeps its files there. Both stop functions accept a side that was never started or is
    // already stopped.
    stopNode();
    stopApp();
    fs::remove_all(home_);
  }

  void startApp(std::shared_ptr<StandInApp> app) {
    app_ = std::move(app);
    server_ = server::NewSocketServer(appAddr_, app_);
    ASSERT_TRUE(server_->Start().has_value());
  }
  // Leaves app_ in place, so its height and hash can still be read after the socket is gone;
  // startApp replaces it.
  void stopApp() {
    if (server_) server_->Stop();
    server_.reset();
  }
  // Overwrites the home, address, reconnect delay and empty-block interval of the given config, so
  // a test sets only other fields here and uses emptyInterval_ for the interval.
  void startNode(Config cfg = {}) {
    cfg.home = home_;
    cfg.appAddress = appAddr_;
    // Short enough that many attempts fit into the 20 seconds that eventually() waits by default.
    cfg.reconnectDelay = std::chrono::milliseconds(50);
    cfg.emptyBlockInterval = emptyInterval_;
    auto n = Node::Open(cfg);
    ASSERT_TRUE(n.has_value()) << n.error().what();
    node_ = std::move(*n);
    rpc_ = std::make_unique<RpcServer>(*node_);
    // Port 0 lets the system pick a free port, and Start returns the address actually bound. A
    // restarted node may get another port, so requests must go through rpcAddr_ and not through a
    // saved copy.
    auto bound = rpc_->Start("tcp://127.0.0.1:0");
    ASSERT_TRUE(bound.has_value()) << bound.error().what();
    rpcAddr_ = *bound;
    node_->Start();
  }
  // The RPC server was built on a reference to *node_, so it is stopped and destroyed before the
  // node.
  void stopNode() {
    if (rpc_) rpc_->Stop();
    if (node_) node_->Stop();
    rpc_.reset();
    node_.reset();
  }
  Reply broadcast(const eth::Bytes& tx, const std::string& method = "/broadcast_tx_sync") {
    return post(rpcAddr_, method, "tx=" + upperHex(tx));
  }
  bool connected() { return eventually([&] { return node_->Connected(); }); }

  fs::path home_;
  std::string appAddr_;
  // Zero means no empty blocks: tests that expect an unchanged height rely on this default. A test
  // that wants another value must set it before startNode, which copies it into the config.
  std::chrono::milliseconds emptyInterval_{0};
  std::shared_ptr<StandInApp> app_;
  std::shared_ptr<server::SocketServer> server_;
  std::unique_ptr<Node> node_;
  std::unique_ptr<RpcServer> rpc_;
  std::string rpcAddr_;
};

TEST_F(Devnet, FreshChainInitialisesOnceAndCommitsABroadcastTransaction) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  const eth::Bytes tx = MakeTx(1, 0);
  Reply r = broadcast(tx);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // A successful reply carries an empty error string and a result; a failed one carries an error
  // text and a null result.
  EXPECT_EQ(r.body["error"], "");
  EXPECT_EQ(r.body["result"]["code"], 0);
  EXPECT_EQ(r.body["result"]["hash"], TxHash(tx).HexPrefixed());
  // /broadcast_tx_sync answers after the check and does not wait for a block, so the height has to
  // be polled.
  ASSERT_TRUE(eventually([&] { return app_->Height() == 1; }));

  Reply found;
  // The application can reach height 1 before the node has recorded its answer, so the lookup is
  // polled as well. The assignment inside the lambda keeps the successful reply for the checks
  // below.
  ASSERT_TRUE(eventually([&] { return (found = get(rpcAddr_, "/tx?hash=" + TxHash(tx).HexPrefixed())).status == 200; }));
  EXPECT_EQ(found.body["result"]["height"], 1);
  EXPECT_EQ(found.body["result"]["tx_result"]["code"], 0);
  Reply block = get(rpcAddr_, "/block?height=1");
  ASSERT_EQ(block.status, 200);
  EXPECT_EQ(block.body["result"]["block"]["data"]["txs"][0], eth::HexPrefixed(tx));
  EXPECT_EQ(block.body["result"]["results"]["app_hash"], eth::HexPrefixed(app_->AppHash()));
  Reply status = post(rpcAddr_, "/status");
  EXPECT_EQ(status.body["result"]["sync_info"]["latest_block_height"], 1);
  EXPECT_EQ(status.body["result"]["sync_info"]["latest_app_hash"], eth::HexPrefixed(app_->AppHash()));
  // The application object counts the calls it gets, which shows that a new chain is set up
  // exactly once and with a single validator.
  EXPECT_EQ(app_->initChains, 1);
  EXPECT_EQ(app_->validators, 1);
}

TEST_F(Devnet, BroadcastCommitWaitsForTheBlockAndAsyncAnswersAtOnce) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  Reply async = broadcast(MakeTx(1, 0), "/broadcast_tx_async");
  ASSERT_EQ(async.status, 200) << async.body.dump();
  Reply commit = broadcast(MakeTx(2, 0), "/broadcast_tx_commit");
  ASSERT_EQ(commit.status, 200) << commit.body.dump();
  EXPECT_EQ(commit.body["result"]["check_tx"]["code"], 0);
  EXPECT_EQ(commit.body["result"]["deliver_tx"]["code"], 0);
  // The asynchronous transaction may share a block with this one or fill an earlier one, so only a
  // lower bound holds.
  EXPECT_GE(commit.body["result"]["height"].get<uint64_t>(), 1u);
}

TEST_F(Devnet, RefusedByCheckTxIsAnsweredAndNeverReachesABlock) {
  auto app = std::make_shared<StandInApp>();
  startApp(app);
  startNode();
  ASSERT_TRUE(connected());
  Reply r = broadcast(eth::Bytes{0xC0});  // an empty RLP list: not a transaction
  // The HTTP status stays 200 although the application refused: the request itself was valid, and
  // the verdict is in the result's code and log.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["result"]["code"], 2);
  EXPECT_TRUE(r.body["result"]["log"].get<std::string>().starts_with("Encoding error;"));
  EXPECT_EQ(post(rpcAddr_, "/status").body["result"]["mempool"]["size"], 0);
  EXPECT_EQ(app->Height(), 0u);
}

TEST_F(Devnet, TransactionsThatFailTheRecheckAfterACommitAreDropped) {
  // The application and the node get the same limit. Two transactions need 42000 gas against
  // 30000, so the second duplicate has to wait in the mempool while the first is committed.
  startApp(std::make_shared<StandInApp>(30000));
  Config cfg;
  cfg.blockGasLimit = 30000;  // one 21000-gas transaction per block
  startNode(cfg);
  ASSERT_TRUE(connected());
  // Both duplicates must pass check_tx before a block holds either: send them in the second
  // of a block just made, when no further block may start (retry if the second ran out).
  eth::Bytes second;
  bool bothAdmitted = false;
  // The round is also the nonce. Each finished round commits one transaction of sender 9 and one
  // of sender 1, so the next number is the next valid nonce for both.
  for (uint64_t round = 0; round < 5 && !bothAdmitted; ++round) {
    Reply warm = broadcast(MakeTx(9, round), "/broadcast_tx_commit");
    ASSERT_EQ(warm.status, 200) << warm.body.dump();
    // The last argument differs between the two, which gives them different hashes; otherwise the
    // second would be refused as already present and never reach the recheck.
    const eth::Bytes first = MakeTx(1, round, 21000, 1);
    second = MakeTx(1, round, 21000, 2);  // same sender and nonce
    const bool firstOk = broadcast(first).body["result"]["code"] == 0;
    bothAdmitted = firstOk && broadcast(second).body["result"]["code"] == 0;
    // Waits for the first duplicate's block before going on: it uses up the nonce, which makes the
    // second one stale and the next round's nonce valid.
    ASSERT_TRUE(eventually([&] { return get(rpcAddr_, "/tx?hash=" + TxHash(first).HexPrefixed()).status == 200; }));
  }
  ASSERT_TRUE(bothAdmitted);
  ASSERT_TRUE(eventually([&] { return post(rpcAddr_, "/status").body["result"]["mempool"]["size"] == 0; }));
  const uint64_t height = app_->Height();
  // Longer than the one-second gap between blocks, so a duplicate still waiting would have had
  // time to cause another block.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(app_->Height(), height) << "the dropped duplicate must not make a block";
  EXPECT_EQ(get(rpcAddr_, "/tx?hash=" + TxHash(second).HexPrefixed()).status, 404);
}

TEST_F(Devnet, BlocksFillUpToTheGasLimitInArrivalOrderWithIncreasingTimes) {
  startApp(std::make_shared<StandInApp>(100000));
  Config cfg;
  cfg.blockGasLimit = 100000;
  startNode(cfg);
  ASSERT_TRUE(connected());
  std::vector<eth::Bytes> txs;
  // Three transactions use 90000 of the 100000 gas and a fourth would need 120000. Five of them
  // therefore need at least two blocks, with at most three in each, as checked below.
  for (uint8_t s = 1; s <= 5; ++s) txs.push_back(MakeTx(s, 0, 30000));
  // The first block may start between two broadcasts; what matters is that no block
  // overflows and that every transaction lands, in order.
  for (const auto& tx : txs) ASSERT_EQ(broadcast(tx).body["result"]["code"], 0);
  uint64_t lastHeight = 0;
  ASSERT_TRUE(eventually([&] {
    for (const auto& tx : txs) {
      if (get(rpcAddr_, "/tx?hash=" + TxHash(tx).HexPrefixed()).status != 200) return false;
    }
    return true;
  }));
  std::vector<uint64_t> heights;
  for (const auto& tx : txs) heights.push_back(get(rpcAddr_, "/tx?hash=" + TxHash(tx).HexPrefixed()).body["result"]["height"]);
  // Equal heights are fine, as neighbours may share a block; a drop would mean that a later
  // arrival overtook an earlier one.
  EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
  lastHeight = heights.back();
  EXPECT_GE(lastHeight, 2u);
  for (uint64_t h = 1; h <= lastHeight; ++h) {
    Reply b = get(rpcAddr_, "/block?height=" + std::to_string(h));
    EXPECT_LE(b.body["result"]["block"]["data"]["txs"].size(), 3u) << "block " << h;
    for (const auto& r : b.body["result"]["results"]["deliver_tx"]) EXPECT_EQ(r["code"], 0);
  }
  const auto times = app_->Times();
  // Strictly increasing: two blocks with the same time fail the test, even when they are made in
  // quick succession.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
}

// An application whose blocks take a while and whose admission refuses everything while a block
// is open, as a full block's remaining gas does.
class RefusingInsideBlocksApp : public StandInApp {
 public:
  // The lock covers only the flag and the counter and is released before the base class runs, so a
  // slow check does not hold up the block calls that need the same mutex.
  types::Result CheckTx(eth::BytesView bytes) override {
    {
      std::lock_guard lock(mu_);
      if (open_) {
        ++refusedInside_;
        return types::ErrInternalError.AppendLog("gas limit reached");
      }
    }
    return StandInApp::CheckTx(bytes);
  }
  void BeginBlock(eth::BytesView hash, const types::Header* header) override {
    StandInApp::BeginBlock(hash, header);
    std::lock_guard lock(mu_);
    // Set after the base class has begun the block, so a check that arrives during that call is
    // still judged normally.
    open_ = true;
  }
  types::Result DeliverTx(eth::BytesView bytes) override {
    // Stretches the time a block stays open, at least 50 ms for 100 transactions, so that a
    // concurrent check is likely to land inside it.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return StandInApp::DeliverTx(bytes);
  }
  types::Result Commit() override {
    {
      std::lock_guard lock(mu_);
      // Cleared before the base class commits: from here on checks reach the normal admission
      // again, including the ones repeated after the block.
      open_ = false;
    }
    return StandInApp::Commit();
  }
  int RefusedInside() {
    std::lock_guard lock(mu_);
    return refusedInside_;
  }

 private:
  // Guards open_ and refusedInside_, which are touched by block calls, by checks and by the test's
  // sender threads.
  std::mutex mu_;
  bool open_ = false;
  int refusedInside_ = 0;
};

TEST_F(Devnet, ChecksGoOnWhileABlockRunsAndARefusalThereIsJudgedAgainAfterIt) {
  auto app = std::make_shared<RefusingInsideBlocksApp>();
  startApp(app);
  startNode();
  ASSERT_TRUE(connected());
  // Four senders broadcast one transaction after another until a check has landed inside a
  // block (none can while admission waits for blocks to end).
  constexpr int kSenders = 4;
  // Ends the test after at most 6000 transactions if no check ever lands inside a block; the
  // expectation after the join then fails instead of the loop running on.
  constexpr uint64_t kMaxPerSender = 1500;
  std::atomic<int> refusals{0};
  // Sized before the threads start, and each thread appends only to its own entry, so no lock is
  // needed. The entries are read after the join.
  std::vector<std::vector<eth::Bytes>> sent(kSenders);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // s is captured by value because the loop changes it while the threads run; everything else is
    // shared by reference.
    senders.emplace_back([&, s] {
      // Each sender waits for the reply to one nonce before it sends the next, so its own
      // transactions arrive in nonce order. The first refusal seen inside a block ends the loop
      // for all senders.
      for (uint64_t n = 0; n < kMaxPerSender && app->RefusedInside() == 0; ++n) {
        const eth::Bytes tx = MakeTx(static_cast<uint8_t>(s + 1), n);
        if (broadcast(tx).body["result"]["code"] != 0) ++refusals;
        sent[s].push_back(tx);
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_GT(app->RefusedInside(), 0);
  // Every refusal inside a block was judged again after it: all were admitted and each sender's
  // transactions were delivered in nonce order.
  EXPECT_EQ(refusals, 0);
  for (int s = 0; s < kSenders; ++s) {
    const eth::Hash last = TxHash(sent[s].back());
    Reply found;
    ASSERT_TRUE(eventually([&] { return (found = get(rpcAddr_, "/tx?hash=" + last.HexPrefixed())).status == 200; }));
    EXPECT_EQ(found.body["result"]["tx_result"]["code"], 0) << "sender " << s;
  }
}

TEST_F(Devnet, EmptyBlocksComeAtTheConfiguredInterval) {
  emptyInterval_ = std::chrono::milliseconds(1000);
  startApp(std::make_shared<StandInApp>());
  startNode();
  // No transaction is sent, so the height can rise only through empty blocks.
  EXPECT_TRUE(eventually([&] { return app_->Height() >= 2; }));
}

TEST_F(Devnet, ARestartedToolContinuesTheChainWithoutReplaying) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  ASSERT_EQ(broadcast(MakeTx(1, 0), "/broadcast_tx_commit").status, 200);
  // Taken between the two blocks, because a header carries the application hash left by the block
  // before it: block 2 must name this value, not its own result.
  const eth::Bytes hash1 = app_->AppHash();
  stopNode();
  startNode();
  ASSERT_TRUE(connected());
  ASSERT_EQ(broadcast(MakeTx(1, 1), "/broadcast_tx_commit").status, 200);
  EXPECT_EQ(app_->Height(), 2u);
  // The application object lived through the restart, so a second initialisation by the new node
  // would show here as 2.
  EXPECT_EQ(app_->initChains, 1);
  Reply b2 = get(rpcAddr_, "/block?height=2");
  EXPECT_EQ(b2.body["result"]["block"]["header"]["app_hash"], eth::HexPrefixed(hash1));
  EXPECT_EQ(b2.body["result"]["block"]["header"]["last_block_id"]["hash"],
            get(rpcAddr_, "/block?height=1").body["result"]["block_id"]["hash"]);
}

TEST_F(Devnet, AnApplicationThatGoesAwayGetsClearErrorsAndIsReplayedWhenItComesBack) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  ASSERT_EQ(broadcast(MakeTx(1, 0), "/broadcast_tx_commit").status, 200);
  ASSERT_EQ(broadcast(MakeTx(1, 1), "/broadcast_tx_commit").status, 200);
  const eth::Bytes hash2 = app_->AppHash();
  stopApp();

  // The loss shows at the next request; from then on every broadcast says why.
  Reply r;
  // The same transaction is sent until the node has noticed the lost connection, so earlier
  // attempts may get other answers.
  ASSERT_TRUE(eventually([&] { return (r = broadcast(MakeTx(1, 2))).status == 503; }));
  EXPECT_NE(r.body["error"].get<std::string>().find("orvane"), std::string::npos) << r.body.dump();
  EXPECT_EQ(post(rpcAddr_, "/status").body["result"]["application"]["connected"], false);

  // A fresh application (height 0) is initialised and brought to the same hashes.
  startApp(std::make_shared<StandInApp>());
  ASSERT_TRUE(eventually([&] { return node_->Connected(); }));
  // Read without polling, so this also demands that the node reports a connection only after the
  // replay is complete.
  EXPECT_EQ(app_->Height(), 2u);
  EXPECT_EQ(app_->AppHash(), hash2);
  EXPECT_EQ(app_->initChains, 1);
  Reply again = broadcast(MakeTx(1, 2), "/broadcast_tx_commit");
  ASSERT_EQ(again.status, 200) << again.body.dump();
  // Two replayed blocks and one new one: the replay must not use up heights of its own.
  EXPECT_EQ(again.body["result"]["height"], 3);
}

TEST_F(Devnet, ABlockLeftProposedInTheLogIsReplayedOrItsAnswerAdopted) {
  // The tool stopped after writing block 1 and before orvane answered it.
  const eth::Bytes tx = MakeTx(1, 0);
  {
    // The scope closes the log before the node opens the same folder.
    auto log = BlockLog::Open(home_);
    ASSERT_TRUE(log.has_value());
    Block b;
    b.chainId = Config{}.chainId;
    b.height = 1;
    b.time = 1000;
    b.txs = {tx};
    // Appended without a Commit, so the record has no application hash and no results; that is
    // what marks a block as proposed but not answered.
    ASSERT_TRUE(log->Append(b));
  }
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  EXPECT_EQ(app_->Height(), 1u);
  Reply b1 = get(rpcAddr_, "/block?height=1");
  EXPECT_EQ(b1.body["result"]["results"]["app_hash"], eth::HexPrefixed(app_->AppHash()));
  EXPECT_EQ(b1.body["result"]["results"]["deliver_tx"][0]["code"], 0);
  stopNode();

  // Now orvane had committed it but the tool never recorded the answer.
  const fs::path file = home_ / "blocks" / "000000000001.json";
  std::ifstream in(file);
  json j = json::parse(in);
  // Closed before the same file is written again below.
  in.close();
  // Without these two entries the record is back in the proposed state, while the application,
  // still in memory, stays at height 1.
  j.erase("app_hash");
  j.erase("results");
  // The temporary stream is destroyed at the end of the statement, so the file is complete on disk
  // before the node reads it.
  std::ofstream(file) << j.dump();
  startNode();
  ASSERT_TRUE(connected());
  EXPECT_EQ(app_->Height(), 1u) << "nothing is delivered twice";
  EXPECT_EQ(get(rpcAddr_, "/block?height=1").body["result"]["results"]["app_hash"], eth::HexPrefixed(app_->AppHash()));
  ASSERT_EQ(broadcast(MakeTx(1, 1), "/broadcast_tx_commit").status, 200);
  EXPECT_EQ(app_->Height(), 2u);
}

TEST_F(Devnet, AnApplicationAheadOfTheLogStopsProductionWithAClearError) {
  auto app = std::make_shared<StandInApp>();
  // The log is still empty, so the application claims five blocks that the node has no record of
  // and could not replay or check.
  app->SetHead(5, eth::Bytes(32, 7));
  startApp(app);
  startNode();
  ASSERT_TRUE(eventually([&] { return node_->Fatal().has_value(); }));
  EXPECT_NE(node_->Fatal()->find("is at height 5 but the block log"), std::string::npos) << *node_->Fatal();
  // The RPC server keeps answering after the fatal error, so the state can still be queried.
  EXPECT_EQ(post(rpcAddr_, "/status").status, 200);
}

TEST_F(Devnet, ADivergingApplicationHashStopsProduction) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  ASSERT_EQ(broadcast(MakeTx(1, 0), "/broadcast_tx_commit").status, 200);
  stopNode();
  // Keeps the height at 1 and changes only the hash, so the height comparison passes and the hash
  // comparison has to catch it. Done while no node is running.
  app_->SetHead(1, eth::Bytes(32, 9));
  startNode();
  ASSERT_TRUE(eventually([&] { return node_->Fatal().has_value(); }));
  EXPECT_NE(node_->Fatal()->find("application hash mismatch at height 1"), std::string::npos) << *node_->Fatal();
}

TEST_F(Devnet, BadInputGetsAClearErrorAndTheServerKeepsServing) {
  startApp(std::make_shared<StandInApp>());
  Config cfg;
  cfg.maxTxBytes = 64;
  startNode(cfg);
  ASSERT_TRUE(connected());
  struct Case {
    std::string method, form;
    int status;
    std::string error;
  };
  // Each text is only the part of the error that must appear. "0xABC" fails for its odd number of
  // digits. With the limit of 64 bytes, 130 digits make 65 bytes, just one too many, and 200
  // digits make 100 bytes.
  const std::vector<Case> cases = {
      {"/broadcast_tx_sync", "tx=0xZZ", 400, "tx: invalid hex"},
      {"/broadcast_tx_sync", "tx=0xABC", 400, "tx: invalid hex"},
      {"/broadcast_tx_sync", "tx=abc", 400, "tx: expected 0x"},
      {"/broadcast_tx_sync", "tx=0x", 400, "tx is empty"},
      {"/broadcast_tx_sync", "", 400, "missing argument tx"},
      {"/broadcast_tx_sync", "tx=%ZZ", 400, "invalid percent escape"},
      {"/broadcast_tx_sync", "tx=0x" + std::string(130, 'A'), 400, "tx is too large"},
      {"/broadcast_tx_commit", "tx=0x" + std::string(200, 'A'), 400, "tx is too large"},
      {"/nope", "", 404, "unknown method /nope"},
      {"/block", "height=x", 400, "height: expected"},
      {"/block", "height=99", 404, "must be less than or equal"},
      {"/tx", "hash=0x12", 400, "hash: expected"},
      {"/tx", "hash=0x" + std::string(64, '0'), 404, "not found"},
  };
  for (const auto& c : cases) {
    Reply r = post(rpcAddr_, c.method, c.form);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.form.substr(0, 40);
    // Ends the test here because indexing a body that was not JSON would throw instead of
    // reporting a failure.
    ASSERT_TRUE(r.body.is_object()) << c.method;
    EXPECT_NE(r.body["error"].get<std::string>().find(c.error), std::string::npos) << r.body.dump();
    EXPECT_TRUE(r.body["result"].is_null());
  }
  // An oversized body is refused before it is read; the client may see the 413 or a reset.
  try {
    EXPECT_EQ(post(rpcAddr_, "/broadcast_tx_sync", "tx=0x" + std::string(2 << 20, 'A')).status, 413);
  } catch (const std::exception&) {
  }
  // None of the bad requests may have stopped the server, and none may have led to a block.
  EXPECT_EQ(post(rpcAddr_, "/status").status, 200);
  EXPECT_EQ(app_->Height(), 0u);
}

TEST_F(Devnet, SavedTransactionsAreCheckedAgainAndIncludedAfterARestart) {
  startApp(std::make_shared<StandInApp>());
  startNode();
  ASSERT_TRUE(connected());
  // stale has the sender and nonce of committed but other content, so it is a different
  // transaction that can no longer be valid once committed is in a block.
  const eth::Bytes committed = MakeTx(1, 0), waiting = MakeTx(2, 0), stale = MakeTx(1, 0, 21000, 5);
  ASSERT_EQ(broadcast(committed, "/broadcast_tx_commit").status, 200);
  stopNode();
  // Replaces the saved transactions while no node is running. The last entry is not hex at all and
  // must not keep the others from loading.
  std::ofstream(home_ / "mempool.json") << json::array({eth::HexPrefixed(committed), eth::HexPrefixed(stale),
                                                        eth::HexPrefixed(waiting), "not hex"}).dump();
  startNode();
  ASSERT_TRUE(eventually([&] { return get(rpcAddr_, "/tx?hash=" + TxHash(waiting).HexPrefixed()).status == 200; }));
  EXPECT_EQ(get(rpcAddr_, "/tx?hash=" + TxHash(stale).HexPrefixed()).status, 404);
  // Block 1 held the committed transaction and block 2 holds the waiting one; the repeated, stale
  // and unreadable entries must not add a block.
  EXPECT_EQ(app_->Height(), 2u);
}

// ---- block log, mempool, arguments ---------------------------------------------------------

class BlockLogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratchDir("devnet-blocklog"); }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds the block that fits on top of the log without appending it. Times rise with the height:
  // 101 for block 1, 102 for block 2.
  Block next(const BlockLog& log, std::vector<eth::Bytes> txs = {}) {
    Block b;
    b.chainId = "c";
    b.height = log.Height() + 1;
    b.time = 100 + b.height;
    b.txs = std::move(txs);
    // The comma puts both assignments under the one condition. The first block keeps the default
    // links, and a predecessor without an answer passes on an empty application hash.
    if (log.Last()) b.lastBlockHash = log.Last()->Hash(), b.lastAppHash = log.Last()->appHash.value_or(eth::Bytes{});
    return b;
  }
  fs::path dir_;
};

TEST_F(BlockLogTest, BlocksAndAnswersSurviveAReopen) {
  auto log = BlockLog::Open(dir_);
  ASSERT_TRUE(log.has_value());
  ASSERT_TRUE(log->Append(next(*log, {MakeTx(1, 0)})));
  ASSERT_TRUE(log->Commit(1, eth::Bytes(32, 1), {TxResult{0, {}, ""}}));
  ASSERT_TRUE(log->Append(next(*log, {MakeTx(1, 1)})));  // proposed, not yet committed
  // A second log reads the same folder while the first still exists, so what it reports must have
  // come from disk.
  auto again = BlockLog::Open(dir_);
  ASSERT_TRUE(again.has_value()) << again.error().what();
  EXPECT_EQ(again->Height(), 2u);
  EXPECT_EQ(again->Load(1)->appHash, eth::Bytes(32, 1));
  EXPECT_FALSE(again->Last()->appHash.has_value());
  // A block that is only proposed is already searchable by transaction hash.
  EXPECT_EQ(again->FindTx(TxHash(MakeTx(1, 1)))->height, 2u);
  EXPECT_EQ(again->Last()->lastAppHash, eth::Bytes(32, 1));
  // A finished write leaves no temporary file behind.
  for (const auto& e : fs::directory_iterator(dir_ / "blocks")) EXPECT_NE(e.path().extension(), ".tmp");
}

TEST_F(BlockLogTest, AnInterruptedWriteLeavesTheLogReadable) {
  auto log = BlockLog::Open(dir_);
  ASSERT_TRUE(log->Append(next(*log)));
  // Imitates a write of block 2 that stopped halfway. It must not count as a block, and the real
  // block 2 must still be writable afterwards.
  std::ofstream(dir_ / "blocks" / "000000000002.json.tmp") << "{\"height\": 2, \"ti";
  auto again = BlockLog::Open(dir_);
  ASSERT_TRUE(again.has_value()) << again.error().what();
  EXPECT_EQ(again->Height(), 1u);
  ASSERT_TRUE(again->Append(next(*again)));
  EXPECT_EQ(BlockLog::Open(dir_)->Height(), 2u);
}

TEST_F(BlockLogTest, AGapOrABrokenLinkIsRefused) {
  {
    auto log = BlockLog::Open(dir_);
    ASSERT_TRUE(log->Append(next(*log)));
    ASSERT_TRUE(log->Append(next(*log)));
    ASSERT_TRUE(log->Append(next(*log)));
  }
  // Kept outside the blocks folder, so the copy is not read as part of the log.
  fs::copy_file(dir_ / "blocks" / "000000000001.json", dir_ / "1.json");
  // Leaves blocks 1 and 3, so the hole must be found from the block that follows it, not from the
  // end of the log.
  fs::remove(dir_ / "blocks" / "000000000002.json");
  auto gap = BlockLog::Open(dir_);
  ASSERT_FALSE(gap.has_value());
  EXPECT_NE(gap.error().what().find("gap after height 1"), std::string::npos) << gap.error().what();
  fs::copy_file(dir_ / "1.json", dir_ / "blocks" / "000000000002.json");  // height 1 where 2 belongs
  auto wrong = BlockLog::Open(dir_);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().what().find("holds height 1"), std::string::npos) << wrong.error().what();
}

TEST(MempoolTest, ReapTakesTheLongestFittingPrefixAndAddRefusesDuplicatesAndOverflow) {
  Mempool pool(3);
  ASSERT_TRUE(pool.Add(MakeMempoolTx(MakeTx(1, 0, 40000))));
  ASSERT_TRUE(pool.Add(MakeMempoolTx(MakeTx(2, 0, 70000))));
  ASSERT_TRUE(pool.Add(MakeMempoolTx(MakeTx(3, 0, 21000))));
  // The pool already holds its three transactions here, so this also fixes the order of the
  // checks: a duplicate is named as such even when the pool is full.
  EXPECT_EQ(pool.Add(MakeMempoolTx(MakeTx(1, 0, 40000))).error().what(), "tx already exists in the mempool");
  EXPECT_EQ(pool.Add(MakeMempoolTx(MakeTx(4, 0))).error().what(), "mempool is full (3 txs)");
  // The 21000 tx would fit after the first, but must not overtake the 70000 one.
  EXPECT_EQ(pool.Reap(100000, 10).size(), 1u);
  // 40000 + 70000 is exactly 110000, so the limit is inclusive. The result also shows that Reap
  // leaves the pool unchanged, since the same transactions come back on each call.
  EXPECT_EQ(pool.Reap(110000, 10).size(), 2u);
  // All three need only 131000 gas, so here the count of 2 is what ends the prefix.
  EXPECT_EQ(pool.Reap(1'000'000, 2).size(), 2u);
  EXPECT_EQ(MakeMempoolTx(MakeTx(1, 0, 40000)).gas, 40000u);
  // Bytes that do not decode as a transaction count as zero gas instead of raising an error.
  EXPECT_EQ(MakeMempoolTx({0x01, 0x02}).gas, 0u);
}

TEST(ArgsTest, FormsAndValues) {
  Args a;
  // Covers one rule per pair: %41 becomes "A", %22 becomes a double quote, the empty pair between
  // the two ampersands is skipped, a name without "=" gets an empty value, and "+" becomes a
  // space.
  ASSERT_TRUE(ParseForm("tx=0x01%41&height=%2212%22&&flag&x=a+b", a));
  EXPECT_EQ(a["tx"], "0x01A");
  EXPECT_EQ(a["height"], "\"12\"");
  EXPECT_EQ(a["flag"], "");
  EXPECT_EQ(a["x"], "a b");
  EXPECT_FALSE(ParseForm("tx=%4", a));
  EXPECT_FALSE(ParseForm("tx=%G1", a));
  EXPECT_EQ(*BytesArg("0x01ab"), (eth::Bytes{0x01, 0xAB}));
  EXPECT_EQ(*BytesArg("0X01AB"), (eth::Bytes{0x01, 0xAB}));
  EXPECT_EQ(*BytesArg("0x"), eth::Bytes{});
  // A quoted argument stands for its characters as they are, while unquoted input needs the 0x
  // prefix.
  EXPECT_EQ(*BytesArg("\"hi\""), (eth::Bytes{'h', 'i'}));
  EXPECT_FALSE(BytesArg("01ab"));
  EXPECT_FALSE(BytesArg("0x0g"));
  EXPECT_EQ(*UintArg("12"), 12u);
  EXPECT_EQ(*UintArg("\"12\""), 12u);
  // The last value is 2 to the power of 64, one more than a uint64_t can hold; it must be refused
  // and not wrap to 0.
  for (const char* bad : {"", "-1", "1x", "18446744073709551616"}) EXPECT_FALSE(UintArg(bad)) << bad;
}

TEST(ProgramTest, ExitStatusesNameTheMistake) {
  auto run = [](const std::string& args) {
    // Runs the built program through the shell at a path set by the build, with the error stream
    // merged so that its messages can be searched too.
    FILE* p = ::popen((std::string(DEVNET_CONSENSUS_PATH) + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    // pclose returns a wait status, not the exit code, hence WEXITSTATUS. The output is read to
    // its end first, so the program cannot block on a full pipe or lose its reader.
    const int status = ::pclose(p);
    return std::make_pair(WEXITSTATUS(status), out);
  };
  auto [bogus, bogusOut] = run("--bogus 1");
  EXPECT_EQ(bogus, 2);
  EXPECT_NE(bogusOut.find("flag provided but not defined: --bogus"), std::string::npos) << bogusOut;
  auto [help, helpOut] = run("--help");
  EXPECT_EQ(help, 0);
  EXPECT_NE(helpOut.find("/broadcast_tx_sync"), std::string::npos);
  // The arguments parse but the address cannot be used, so the status is 1, against 2 for a
  // mistake in the flags.
  auto [badRpc, badRpcOut] = run("--home /tmp/devnet-consensus-badrpc-" + std::to_string(::getpid()) + " --rpc unix:///x");
  EXPECT_EQ(badRpc, 1);
  EXPECT_NE(badRpcOut.find("invalid RPC address unix:///x"), std::string::npos) << badRpcOut;
  fs::remove_all("/tmp/devnet-consensus-badrpc-" + std::to_string(::getpid()));
}

TEST(OptionsTest, FlagsParseAndMistakesAreNamed) {
  // Mixes both spellings, a separate value and one after "=", and passes 0 as an explicit value
  // that must be accepted.
  auto o = ParseOptions({"--home", "/tmp/x", "--block-gas-limit=5000000", "--empty-block-interval", "0", "--chain-id", "c"});
  ASSERT_TRUE(o.has_value()) << o.error().what();
  EXPECT_EQ(o->node.blockGasLimit, 5000000u);
  EXPECT_EQ(o->node.emptyBlockInterval.count(), 0);
  EXPECT_EQ(ParseOptions({}).error().what(), "--home is required");
  EXPECT_EQ(ParseOptions({"--home", "h", "--bogus", "1"}).error().what(), "flag provided but not defined: --bogus");
  EXPECT_EQ(ParseOptions({"--home"}).error().what(), "flag needs an argument: --home");
  EXPECT_NE(ParseOptions({"--home", "h", "--block-gas-limit", "lots"}).error().what().find("--block-gas-limit"),
            std::string::npos);
}

TEST(GenesisTest, DevelopmentGenesisFundsTheWellKnownKeysUnderEveryKnownUpgrade) {
  auto accounts = DevAccounts();
  ASSERT_TRUE(accounts.has_value()) << accounts.error().what();
  ASSERT_EQ(accounts->size(), 10u);
  // The first development key's address, as every development node prints it.
  EXPECT_EQ(accounts->front().address.HexPrefixed(), "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
  EXPECT_EQ(accounts->back().address.HexPrefixed(), "0xa0ee7a142d267c1f36714e4a8f75612f20a79720");
  auto g = DevGenesis(GenesisSpec{}, *accounts);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)["config"]["chainId"], 1337);
  // 0x5f5e100 is 100,000,000.
  EXPECT_EQ((*g)["gasLimit"], "0x5f5e100");
  // The ten development accounts and the beacon-roots contract.
  EXPECT_EQ((*g)["alloc"].size(), 11u);
  // The balance is 10 to the power of 22 wei, which is 10,000 ether for each account.
  for (const auto& a : *accounts) EXPECT_EQ((*g)["alloc"][a.address.HexPrefixed()]["balance"], "0x21e19e0c9bab2400000");
  // Walks the library's own table, so a fork added there must also be set to 0 in the development
  // genesis or this test fails.
  for (const auto& e : eth::kForkBlocks) {
    if (std::string_view(e.key) != "daoForkBlock") {
      EXPECT_EQ((*g)["config"][e.key], 0) << e.key;
    }
  }
  EXPECT_FALSE((*g)["config"].contains("daoForkBlock"));
}

TEST(GenesisTest, DevelopmentGenesisStartsMergedUnderCancunWithTheBeaconRootsContract) {
  auto accounts = DevAccounts();
  ASSERT_TRUE(accounts.has_value());
  auto text = DevGenesis(GenesisSpec{}, *accounts);
  ASSERT_TRUE(text.has_value());
  // Read back as orvane init reads it.
  auto genesis = eth::Genesis::FromJson(text->dump());
  ASSERT_TRUE(genesis.has_value()) << genesis.error().what();
  const eth::ChainConfig& config = *genesis->config;
  EXPECT_EQ(config.ForkAt(1, 1), eth::vm::Fork::Cancun);
  EXPECT_TRUE(config.IsMerged(0));
  const auto& beacon = genesis->alloc.at(eth::BeaconRootsAddress());
  EXPECT_EQ(beacon.code, eth::BeaconRootsCode());
  EXPECT_EQ(beacon.nonce, 1u);
  auto block = genesis->ToBlock(nullptr);
  ASSERT_TRUE(block.has_value());
  const eth::Header& h = block->Header();
  EXPECT_EQ(h.baseFee, eth::uint256(eth::kInitialBaseFee));
  EXPECT_EQ(h.withdrawalsRoot, eth::kEmptyRootHash);
  EXPECT_EQ(h.blobGasUsed, 0u);
  EXPECT_EQ(h.excessBlobGas, 0u);
  EXPECT_EQ(h.parentBeaconRoot, eth::Hash());
  EXPECT_TRUE(h.difficulty.IsZero());
  // Present but empty is not the same as absent: from Shanghai on a block has a withdrawals list
  // even when nothing is withdrawn.
  ASSERT_TRUE(block->Withdrawals().has_value());
  EXPECT_TRUE(block->Withdrawals()->empty());
}

TEST(GenesisTest, CommandWritesGenesisAndAnEmptyPassphraseKeystoreOnce) {
  const fs::path dir = scratchDir("devnet-genesis");
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--out", (dir / "genesis.json").string(), "--chain-id", "7",
                                         "--keystore", (dir / "keystore").string(), "--password-file",
                                         (dir / "password.txt").string()};
  // scratchDir leaves no folder behind, so it is created before the command writes its files
  // there.
  fs::create_directories(dir);
  ASSERT_EQ(RunGenesisCommand(args, out, err), 0) << err.str();
  // The second run with the same arguments must succeed too and must not add another key file,
  // which the count below checks.
  ASSERT_EQ(RunGenesisCommand(args, out, err), 0) << err.str();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "keystore"), fs::directory_iterator{}), 1);
  std::ifstream g(dir / "genesis.json");
  EXPECT_EQ(json::parse(g)["config"]["chainId"], 7);
  std::ifstream pw(dir / "password.txt");
  // A file that cannot be opened leaves the string untouched, so starting with "x" keeps a missing
  // password file from passing as an empty password.
  std::string line = "x";
  std::getline(pw, line);
  EXPECT_EQ(line, "");
  EXPECT_NE(out.str().find("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266 0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80"),
            std::string::npos);
  // Both mistakes end with status 2: a flag without its value, and a chain id of 0.
  EXPECT_EQ(RunGenesisCommand({"--out"}, out, err), 2);
  EXPECT_EQ(RunGenesisCommand({"--out", "x", "--chain-id", "0"}, out, err), 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::devnet
