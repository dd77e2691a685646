// The API set over HTTP keep-alive with 64 client threads, beside a minimal server of the same
// transport (one method answering a constant) measured in the same run: the ratio of the two is
// what the API set costs on top of the transport. Also eth_getLogs answering 2001 logs.

#include <benchmark/benchmark.h>

#include <mutex>

#include "ethlib/ethapi/testing_chain.h"
#include "ethlib/rpc/test_net.h"

namespace eth::ethapi {
namespace {

using namespace testing;
using rpc::json;

constexpr int kClients = 64;
constexpr int kLogBlocks = 23;  // 23 blocks of 87 logging calls: 2001 logs

struct Fixture {
  Fixture() {
    for (int b = 0; b < kLogBlocks; ++b) {
      Transactions txs;
      for (int i = 0; i < 87; ++i) txs.push_back(chain.Tx(kLogger, Word(uint64_t(b * 87 + i)), 0, 60'000));
      (void)chain.backend->Mine(std::move(txs));
    }
    ep = std::make_unique<Endpoints>(chain);
    auto minimal = std::make_shared<rpc::Server>();
    auto svc = std::make_shared<rpc::Service>();
    svc->Method("blockNumber", [](const json&) -> rpc::RpcResult<json> { return "0x1"; }, rpc::Runs::kInline);
    (void)minimal->RegisterName("eth", svc);
    minimalHttp = std::make_unique<rpc::HttpServer>(minimal, rpc::EndpointOptions{});
    minimalEp = *minimalHttp->Start("127.0.0.1", 0);
  }
  TestChain chain;
  std::unique_ptr<Endpoints> ep;
  std::unique_ptr<rpc::HttpServer> minimalHttp;
  std::string minimalEp;
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // shared by every benchmark thread, never torn down
  return *f;
}

// Each benchmark thread keeps its own keep-alive connection.
std::shared_ptr<rpc::Client> client(bool minimal) {
  auto& f = fixture();
  return *rpc::DialHTTP("http://" + (minimal ? f.minimalEp : f.ep->httpEp));
}

void run(benchmark::State& state, bool minimal, const std::string& method, const json& params) {
  auto c = client(minimal);
  for (auto _ : state) {
    auto r = c->Call(method, params);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MinimalServer(benchmark::State& state) { run(state, true, "eth_blockNumber", json::array()); }
void BM_BlockNumber(benchmark::State& state) { run(state, false, "eth_blockNumber", json::array()); }
void BM_GetBalance(benchmark::State& state) {
  run(state, false, "eth_getBalance", {kSender.HexPrefixed(), "latest"});
}
void BM_CallBalanceOf(benchmark::State& state) {
  json call{{"to", kToken.HexPrefixed()}, {"data", "0x70a08231" + std::string(24, '0') + kSender.Hex()}};
  run(state, false, "eth_call", json::array({call, "latest"}));
}
const json kLogQuery{{"fromBlock", "0x1"}, {"toBlock", "latest"}, {"address", kLogger.HexPrefixed()}};

// The time until the whole answer has arrived, over one kept-alive connection: what the node
// takes. The client's own parsing of 1.5 MB of JSON into a tree is left to the next benchmark.
void BM_GetLogs2001(benchmark::State& state) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  auto [host, port] = rpc::testing::SplitHostPort(fixture().ep->httpEp);
  stream.connect(boost::asio::ip::tcp::resolver(ioc).resolve(host, port));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, host);
  req.set(http::field::content_type, "application/json");
  req.body() = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "eth_getLogs"}, {"params", {kLogQuery}}}.dump();
  req.prepare_payload();
  boost::beast::flat_buffer buf;
  buf.reserve(4 << 20);  // room for a whole answer: no regrowth and copying while reading
  for (auto _ : state) {
    http::write(stream, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buf, parser);
    const std::string& body = parser.get().body();
    size_t logs = 0;
    for (size_t at = body.find("\"logIndex\""); at != std::string::npos; at = body.find("\"logIndex\"", at + 1)) ++logs;
    if (logs != 2001) {
      state.SkipWithError("getLogs did not answer 2001 logs");
      break;
    }
  }
}

// The same through the JSON-RPC client, which parses the answer into a tree.
void BM_GetLogs2001Parsed(benchmark::State& state) {
  auto c = client(false);
  for (auto _ : state) {
    auto r = c->Call("eth_getLogs", json::array({kLogQuery}));
    if (!r || r->size() != 2001) {
      state.SkipWithError("getLogs did not answer 2001 logs");
      break;
    }
  }
}

BENCHMARK(BM_MinimalServer)->Threads(kClients)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BlockNumber)->Threads(kClients)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GetBalance)->Threads(kClients)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CallBalanceOf)->Threads(kClients)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GetLogs2001)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GetLogs2001Parsed)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace eth::ethapi
