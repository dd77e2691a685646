// Round trips of deliver_tx batches (1000 requests, then a flush) over a Unix socket against a
// no-op application, beside the same client talking to a trivial echo socket: the echo run is
// the transport's limit, so the ratio of the two is the server's own cost.
//
//   vantor_server_bench --benchmark_filter=Batch
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "vantor/server/socket_server.h"
#include "vantor/server/test_support.h"
#include "vantor/types/messages.h"
#include "wire/buffered.h"
#include "wire/message.h"

namespace orvane::server {
namespace {

constexpr int kBatch = 1000;

// The bytes of one batch: kBatch deliver_tx frames with 64-byte transactions, then a flush.
eth::Bytes batchBytes() {
  wire::BytesWriter w;
  for (int i = 0; i < kBatch; ++i) {
    std::string tx(64, static_cast<char>('a' + i % 26));
    (void)wire::WriteMessage(types::ToRequestDeliverTx(eth::AsView(tx)), w);
  }
  (void)wire::WriteMessage(types::ToRequestFlush(), w);
  return w.Data();
}

// Processor time of the whole process (client, server and echo threads alike), which the load
// of other processes on the machine does not inflate the way it inflates wall time.
double processCPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void runBatches(benchmark::State& state, const std::string& address) {
  const eth::Bytes batch = batchBytes();
  int fd = testing::Dial(address);
  if (fd < 0) {
    state.SkipWithError("dial failed");
    return;
  }
  testing::fdStream stream(fd);
  wire::BufferedReader reader(stream, 4096);
  const double cpuStart = processCPUSeconds();
  for (auto _ : state) {
    if (!stream.Write(batch.data(), batch.size())) {
      state.SkipWithError("write failed");
      break;
    }
    types::Response res;
    for (int i = 0; i <= kBatch; ++i) {
      if (!wire::ReadMessage(reader, res)) {
        state.SkipWithError("read failed");
        break;
      }
    }
    benchmark::DoNotOptimize(res);
  }
  const double cpu = processCPUSeconds() - cpuStart;
  ::close(fd);
  state.counters["process_cpu_us/batch"] = cpu * 1e6 / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["batches/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SocketServerDeliverTxBatch(benchmark::State& state) {
  auto server = NewSocketServer("unix://" + testing::TempSocketPath("bench"), std::make_shared<types::BaseApplication>());
  if (!server->Start().value_or(false)) {
    state.SkipWithError("server did not start");
    return;
  }
  runBatches(state, server->ListenAddress());
  server->Stop();
}

// The transport limit: a listener that writes back whatever it reads.
void BM_EchoSocketDeliverTxBatch(benchmark::State& state) {
  const std::string path = testing::TempSocketPath("echo");
  auto listener = Listener::Listen("unix", path);
  if (!listener) {
    state.SkipWithError("listen failed");
    return;
  }
  std::thread echo([&] {
    auto fd = (*listener)->Accept();
    if (!fd) return;
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::recv(*fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      if (::send(*fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(*fd);
  });
  runBatches(state, "unix://" + path);
  (*listener)->Close();
  echo.join();
}

BENCHMARK(BM_SocketServerDeliverTxBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EchoSocketDeliverTxBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvane::server
