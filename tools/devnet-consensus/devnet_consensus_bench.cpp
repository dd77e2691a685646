// What the consensus tool adds on the way of a transaction: broadcast_tx_sync over HTTP (form
// parsing, hashing, the mempool, check_tx on the mempool connection, blocks made meanwhile)
// against the bare check_tx round trip on a Vantor connection to the same stand-in application.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/common/hex.h"
#include "tools/devnet-consensus/node.h"
#include "tools/devnet-consensus/rpc_server.h"
#include "tools/devnet-consensus/stand_in_app.h"
#include "vantor/client/client.h"
#include "vantor/server/socket_server.h"
#include "vantor/server/test_support.h"
#include "vantor/types/messages.h"

namespace orvane::devnet {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

struct Fixture {
  Fixture() {
    home = fs::temp_directory_path() / ("devnet-consensus-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    appAddr = "unix://" + server::testing::TempSocketPath("devnet-bench");
    app = std::make_shared<testing::StandInApp>(1'000'000'000);
    server = server::NewSocketServer(appAddr, app);
    (void)server->Start();
    Config cfg;
    cfg.home = home;
    cfg.appAddress = appAddr;
    cfg.emptyBlockInterval = std::chrono::milliseconds(0);
    cfg.blockGasLimit = 1'000'000'000;
    cfg.mempoolSize = 10'000'000;
    node = std::move(*Node::Open(cfg));
    rpc = std::make_unique<RpcServer>(*node);
    rpcAddr = *rpc->Start("tcp://127.0.0.1:0");
    node->Start();
    while (!node->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Fixture() {
    rpc->Stop();
    node->Stop();
    server->Stop();
    fs::remove_all(home);
  }
  fs::path home;
  std::string appAddr, rpcAddr;
  std::shared_ptr<testing::StandInApp> app;
  std::shared_ptr<server::SocketServer> server;
  std::unique_ptr<Node> node;
  std::unique_ptr<RpcServer> rpc;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Distinct transactions: a sender per 2^16 nonces, so none repeats within a run.
eth::Bytes nextTx() {
  static uint64_t n = 0;
  const uint64_t i = n++;
  return testing::MakeTx(static_cast<uint8_t>(1 + (i >> 16) % 250), 1'000'000 + i, 21000, static_cast<uint8_t>(i >> 24));
}

void BM_CheckTxRoundTrip(benchmark::State& state) {
  auto& f = fixture();
  auto c = client::DialSocket(f.appAddr, std::chrono::seconds(10));
  for (auto _ : state) {
    auto res = (*c)->Call(types::ToRequestCheckTx(nextTx()));
    if (!res || res->check_tx().code() != 0) state.SkipWithError("check_tx failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckTxRoundTrip)->UseRealTime();

void BM_BroadcastTxSync(benchmark::State& state) {
  auto& f = fixture();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc);
  boost::asio::ip::tcp::resolver resolver(ioc);
  const size_t colon = f.rpcAddr.rfind(':');
  boost::asio::connect(sock, resolver.resolve(f.rpcAddr.substr(0, colon), f.rpcAddr.substr(colon + 1)));
  boost::beast::flat_buffer buf;
  for (auto _ : state) {
    http::request<http::string_body> req{http::verb::post, "/broadcast_tx_sync", 11};
    req.set(http::field::host, f.rpcAddr);
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = "tx=" + eth::HexPrefixed(nextTx());
    req.prepare_payload();
    http::write(sock, req);
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    if (res.result_int() != 200) state.SkipWithError(res.body().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastTxSync)->UseRealTime();

}  // namespace
}  // namespace orvane::devnet
