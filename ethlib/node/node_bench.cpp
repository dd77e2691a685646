// web3_clientVersion throughput and tail latency over HTTP (keep-alive), WebSocket and IPC, with
// 64 concurrent clients, beside a minimal Beast HTTP server that answers every POST with a fixed
// body: the transport limit measured in the same run. Figures are reported as ratios to it.
//
//   ethlib_node_bench [--benchmark_filter=...]   (ORVANE_BENCH_REQUESTS: calls per client)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/node/node.h"
#include "ethlib/rpc/client.h"

namespace {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace eth;

constexpr int kClients = 64;

// Unset gives 500 calls; text that is not a number parses as 0 and is raised to 1, so runLoad has
// at least one sample per client.
int requestsPerClient() {
  const char* v = std::getenv("ORVANE_BENCH_REQUESTS");
  return v ? std::max(1, std::atoi(v)) : 500;
}

// EchoServer: keep-alive HTTP, one fixed JSON answer, no parsing of the body.
class EchoServer {
 public:
  EchoServer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoServer() {
    // The loop must be stopped before the join: an accept is always pending, so run would not
    // return by itself.
    ioc_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  // One connection, which reads a request, writes the answer and reads again. The pending
  // handler's shared pointer keeps it alive, so on an error the last reference goes and the socket
  // closes.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : stream(std::move(s)) {}
    void read() {
      // The message is reused, so what the previous request left in it is cleared before the next
      // read.
      req = {};
      http::async_read(stream, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return;
        self->res = {http::status::ok, 11};
        self->res.set(http::field::content_type, "application/json");
        self->res.body() = R"({"jsonrpc":"2.0","id":1,"result":"orvane/v0.3.0/linux-amd64/gcc12.2"})";
        self->res.keep_alive(self->req.keep_alive());
        // Sets Content-Length from the body, which a keep-alive client needs to find the end of
        // the answer.
        self->res.prepare_payload();
        http::async_write(self->stream, self->res, [self](beast::error_code ec, size_t) {
          if (!ec) self->read();
        });
      });
    }
    beast::tcp_stream stream;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::response<http::string_body> res;
  };
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Session>(std::move(s))->read();
      // Armed again after an error as well, so one failed accept does not end the server.
      accept();
    });
  }
  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
};

struct LoadResult {
  double rps = 0;
  double p50_us = 0;
  double p99_us = 0;
  int failures = 0;
};

// runLoad drives kClients clients, each on its own thread, each making n calls back to back.
LoadResult runLoad(const std::function<std::shared_ptr<rpc::Client>()>& dial, int n) {
  std::vector<std::shared_ptr<rpc::Client>> clients;
  // All connections are opened before the clock starts, so dialling does not count towards the
  // throughput.
  for (int i = 0; i < kClients; ++i) clients.push_back(dial());
  std::vector<std::vector<double>> lat(kClients);
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Each thread writes only its own lat[i], so the samples need no lock.
    threads.emplace_back([&, i] {
      // Reserved up front so that growing the vector does not disturb the calls.
      lat[i].reserve(n);
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < n; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = clients[i]->Call("web3_clientVersion");
        auto t1 = std::chrono::steady_clock::now();
        if (!r) failures++;
        // Failed calls are timed and counted in the throughput too, so read the figures together
        // with the failures counter.
        lat[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  LoadResult r;
  r.rps = all.size() / secs;
  // With 64 clients and 500 calls there are 32000 sorted samples: the median is at index 16000 and
  // the 99th percentile at 31680.
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  r.failures = failures.load();
  for (auto& c : clients) c->Close();
  return r;
}

// The node under test, started once for all transports.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<node::Node> node;
  Fixture() {
    std::string t = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    // mkdtemp fills in the template in place and returns it.
    dir = ::mkdtemp(t.data());
    node::Config c = node::DefaultConfig();
    c.name = "orvane";
    c.version = "0.3.0";
    c.data_dir = dir.string();
    c.ipc_path = "bench.ipc";
    c.http_host = "127.0.0.1";
    // Port 0 lets the system choose a free port; the benchmarks read the bound address back
    // through HTTPEndpoint and WSEndpoint.
    c.http_port = 0;
    c.ws_host = "127.0.0.1";
    c.ws_port = 0;
    node = std::move(*node::Node::New(c));
    node->install_interrupt_handler = false;
    if (auto st = node->Start(); !st) std::abort();
  }
  ~Fixture() {
    (void)node->Stop();
    std::filesystem::remove_all(dir);
  }
};

// Built on first use, which is inside a dial callback. The node's start-up therefore adds to that
// benchmark's wall time but not to its req_per_s, whose clock starts after dialling.
Fixture& fixture() {
  static Fixture f;
  return f;
}
EchoServer& echo() {
  static EchoServer e;
  return e;
}
// Stays zero until the echo benchmark has run; report then leaves the ratios out, for example when
// a filter skips it.
LoadResult echo_result;

void report(benchmark::State& state, const LoadResult& r) {
  state.counters["req_per_s"] = r.rps;
  state.counters["p50_us"] = r.p50_us;
  state.counters["p99_us"] = r.p99_us;
  state.counters["failures"] = r.failures;
  if (echo_result.rps > 0) {
    // 50000 requests a second against 100000 for the echo server gives 0.5. The echo run compared
    // with itself gives 1.
    state.counters["rps_vs_echo"] = r.rps / echo_result.rps;
    state.counters["p99_vs_echo"] = r.p99_us / echo_result.p99_us;
  }
}

void BM_EchoHttpKeepAlive(benchmark::State& state) {
  for (auto _ : state) {
    echo_result = runLoad([] { return *rpc::DialHTTP(echo().Url()); }, requestsPerClient());
  }
  report(state, echo_result);
}

void BM_ClientVersionHttp(benchmark::State& state) {
  LoadResult r;
  for (auto _ : state) {
    r = runLoad([] { return *rpc::DialHTTP("http://" + fixture().node->HTTPEndpoint()); }, requestsPerClient());
  }
  report(state, r);
}

void BM_ClientVersionWebsocket(benchmark::State& state) {
  LoadResult r;
  for (auto _ : state) {
    r = runLoad([] { return *rpc::DialWebsocket("ws://" + fixture().node->WSEndpoint()); }, requestsPerClient());
  }
  report(state, r);
}

void BM_ClientVersionIpc(benchmark::State& state) {
  LoadResult r;
  for (auto _ : state) {
    r = runLoad([] { return *rpc::DialIPC(fixture().node->IPCEndpoint()); }, requestsPerClient());
  }
  report(state, r);
}

void BM_ClientVersionInProc(benchmark::State& state) {
  LoadResult r;
  for (auto _ : state) {
    // Each client attaches to the node's public in-process server, so this run has no socket in
    // its path.
    r = runLoad([] { return *fixture().node->Attach(); }, requestsPerClient());
  }
  report(state, r);
}

// Registered first so that its result is there for the ratios of the others. One iteration is
// already the full load, and real time is used because the calls run on other threads, whose CPU
// time the benchmark thread does not show.
BENCHMARK(BM_EchoHttpKeepAlive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientVersionHttp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientVersionWebsocket)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientVersionIpc)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientVersionInProc)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
