// A block of 2 000 ERC-20 transfers through the whole node path, driven over the Vantor socket
// (check_tx of each, begin_block, deliver_tx of each, end_block, commit), beside the same
// transfers applied to the state alone. The node benchmark reports its rate as a ratio of the
// state-only rate measured in the same run ("vs_state_only").

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/app.h"
#include "ethereum/testing_service.h"
#include "ethlib/common/hex.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "vantor/client/client.h"
#include "vantor/server/socket_server.h"
#include "vantor/types/messages.h"

namespace orvane::app {
namespace {

using ethereum::testing::StandInService;
using ethereum::testing::TestKey;
using ethereum::testing::TestSender;

constexpr size_t kTransfers = 2000;
constexpr size_t kBatch = 200;  // requests per socket round trip, as an engine pipelines them

// A minimal ERC-20 transfer(address,uint256): balances keyed by holder address, a Transfer
// event, true returned; reverts when the sender's balance is short.
const eth::Bytes kTokenCode = *eth::FromHex(
    "6024356004353380548381106051578390038155508054820181558160005280337fddf252ad1be2c89b69c2b068fc"
    "378daa952ba7f163c4a11628f55a4df523b3ef60206000a3600160005260206000f35b600080fd");
const eth::Address kToken = eth::Address::FromView(eth::Bytes(20, 0x70));

eth::Hash slotOf(const eth::Address& a) { return eth::Hash::FromView(a.View()); }

eth::Genesis tokenGenesis() {
  eth::Genesis g;
  g.config = *eth::ChainConfigForTestFork("Byzantium");
  g.gasLimit = 200'000'000;
  g.difficulty = 131072;
  g.alloc[TestSender()].balance = eth::uint256(1) << 120;
  g.alloc[kToken].code = kTokenCode;
  g.alloc[kToken].storage[slotOf(TestSender())] = eth::Hash::FromView(eth::uint256(1ull << 62).ToBigEndian());
  return g;
}

eth::Address recipient(uint64_t n) {
  eth::Bytes b(20, 0);
  b[0] = 0xaa;
  for (int i = 0; i < 8; ++i) b[19 - i] = uint8_t(n >> (8 * i));
  return eth::Address::FromView(b);
}

// transfers signs kTransfers token transfers from nonce `first`, each to a fresh recipient
// (numbered from `firstRecipient`, by default the nonce). No two calls need give the same
// transactions, so no run profits from a sender recovered in an earlier one.
std::vector<eth::Bytes> transfers(uint64_t first, std::optional<uint64_t> firstRecipient = {}) {
  std::vector<eth::Bytes> out;
  const eth::Signer signer = eth::MakeSigner(*tokenGenesis().config, 1);
  for (uint64_t i = 0; i < kTransfers; ++i) {
    eth::Bytes data = *eth::FromHex("a9059cbb");
    eth::Bytes to(32, 0), amount(32, 0);
    auto r = recipient(firstRecipient.value_or(first) + i);
    std::copy(r.begin(), r.end(), to.begin() + 12);
    amount[31] = 1;
    data.insert(data.end(), to.begin(), to.end());
    data.insert(data.end(), amount.begin(), amount.end());
    auto tx = eth::SignTx(eth::NewTransaction(first + i, kToken, 0, 100000, 1, data), signer, TestKey());
    out.push_back(tx->Encode());
  }
  return out;
}

std::string tempDir(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

std::unique_ptr<eth::db::KeyValueStore> openDb(const std::string& dir) {
  return std::move(*eth::db::LevelDBDatabase::Open(dir, {128, 512}));
}

double gStateOnlyRate = 0;     // transfers per second of the last state-only run
double gStateOnlyCpuRate = 0;  // the same per second of processor time

// processSeconds: processor time of all threads so far. On a shared machine the wall-clock
// rates move with the load; the rates per processor second (server and client threads together)
// compare the two paths on the work they do.
double processSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

void BM_StateOnly(benchmark::State& st) {
  const std::string dir = tempDir("bench-state-only");
  auto service = StandInService::FromGenesis(tokenGenesis(), openDb(dir));
  const eth::Block genesis = service->BlockChain().CurrentBlock();
  eth::Header header;
  header.gasLimit = genesis.GasLimit();
  header.parentHash = genesis.Hash();
  eth::Hash root = genesis.Root();
  size_t done = 0;
  double seconds = 0, cpuSeconds = 0;
  uint64_t nonce = 0;
  for (auto _ : st) {
    // Each round continues from the state the last one committed, as the node's blocks do, so
    // both paths work on a token whose holders grow alike; the recipients differ from the
    // node's, so neither run reuses a sender recovered by the other.
    const auto raw = transfers(nonce, (1ull << 40) + nonce);
    nonce += raw.size();
    header.number = header.time = nonce / kTransfers;
    auto state = *service->BlockChain().StateAt(root);
    auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    eth::GasPool gp(header.gasLimit);
    uint64_t used = 0;
    for (const auto& bytes : raw) {
      auto tx = eth::Transaction::Decode(bytes);
      auto receipt = eth::ApplyTransaction(*service->genesis.config, service->BlockChain().GetHashFunc(header),
                                           std::nullopt, gp, *state, header, *tx, used);
      if (!receipt || receipt->status != 1) st.SkipWithError("transfer failed");
    }
    auto committed = state->Commit(true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += processSeconds() - cpuStart;
    if (!committed) st.SkipWithError("state commit failed");
    else root = *committed;
    done += raw.size();
  }
  gStateOnlyRate = double(done) / seconds;
  gStateOnlyCpuRate = double(done) / cpuSeconds;
  st.counters["transfers_per_s"] = gStateOnlyRate;
  st.counters["transfers_per_cpu_s"] = gStateOnlyCpuRate;
  std::filesystem::remove_all(dir);
}

bool allOK(const eth::Result<std::vector<types::Response>>& rs, benchmark::State& st) {
  if (!rs) {
    st.SkipWithError(rs.error().message.c_str());
    return false;
  }
  return true;
}

void BM_NodePath(benchmark::State& st) {
  const std::string dir = tempDir("bench-node");
  auto service = StandInService::FromGenesis(tokenGenesis(), openDb(dir));
  auto backend = ethereum::testing::NewTestBackend(service);
  auto app = NewOrvaneApplication(backend, nullptr, nullptr).app;
  auto server = server::NewSocketServer("tcp://127.0.0.1:0", app);
  (void)server->Start();
  auto client = std::move(*client::DialSocket(server->ListenAddress(), std::chrono::seconds(60)));
  uint64_t nonce = 0, height = 0;
  size_t done = 0;
  double seconds = 0, cpuSeconds = 0, checkSeconds = 0, deliverSeconds = 0, commitSeconds = 0;
  for (auto _ : st) {
    const auto raw = transfers(nonce);
    nonce += raw.size();
    std::vector<types::Request> checks, delivers;
    for (const auto& b : raw) {
      checks.push_back(types::ToRequestCheckTx(b));
      delivers.push_back(types::ToRequestDeliverTx(b));
    }
    types::Header h;
    h.set_time(++height);
    h.set_num_txs(raw.size());
    auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    auto lap = [&, last = start](double& into) mutable {
      auto now = std::chrono::steady_clock::now();
      into += std::chrono::duration<double>(now - last).count();
      last = now;
    };
    for (size_t i = 0; i < checks.size(); i += kBatch) {
      std::vector<types::Request> part(checks.begin() + i, checks.begin() + std::min(i + kBatch, checks.size()));
      if (!allOK(client->CallAll(part), st)) return;
    }
    lap(checkSeconds);
    (void)client->Call(types::ToRequestBeginBlock({}, &h));
    for (size_t i = 0; i < delivers.size(); i += kBatch) {
      std::vector<types::Request> part(delivers.begin() + i,
                                       delivers.begin() + std::min(i + kBatch, delivers.size()));
      auto rs = client->CallAll(part);
      if (!allOK(rs, st)) return;
      for (const auto& r : *rs) {
        if (r.deliver_tx().code() != types::OK) st.SkipWithError(r.deliver_tx().log().c_str());
      }
    }
    lap(deliverSeconds);
    (void)client->Call(types::ToRequestEndBlock(height));
    auto commit = client->Call(types::ToRequestCommit());
    lap(commitSeconds);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds += processSeconds() - cpuStart;
    if (!commit || commit->commit().code() != types::OK) st.SkipWithError("commit failed");
    done += raw.size();
  }
  const double rate = double(done) / seconds;
  st.counters["transfers_per_s"] = rate;
  st.counters["blocks_per_s"] = rate / double(kTransfers);
  st.counters["gas_per_transfer"] =
      double(service->BlockChain().CurrentBlock().GasUsed()) / double(kTransfers);
  if (gStateOnlyRate > 0) st.counters["vs_state_only"] = rate / gStateOnlyRate;
  const double cpuRate = double(done) / cpuSeconds;
  st.counters["transfers_per_cpu_s"] = cpuRate;
  if (gStateOnlyCpuRate > 0) st.counters["vs_state_only_cpu"] = cpuRate / gStateOnlyCpuRate;
  // Where a block's time goes, as shares of the whole.
  st.counters["check_share"] = checkSeconds / seconds;
  st.counters["deliver_share"] = deliverSeconds / seconds;
  st.counters["commit_share"] = commitSeconds / seconds;
  server->Stop();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_StateOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NodePath)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace orvane::app
