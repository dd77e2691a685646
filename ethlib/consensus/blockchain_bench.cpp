// Chain import throughput: blocks of 200 value transfers inserted through the chain store
// (header check, re-execution, validation, state and block writes), against the same transfers
// applied to a state database alone. And the main-net genesis set-up into LevelDB, against
// building the same state in memory without the chain database.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "ethlib/consensus/ethash.h"
#include "ethlib/core/blockchain.h"
#include "ethlib/core/chain_maker.h"
#include "ethlib/core/genesis.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/state/trie_database.h"

namespace eth::consensus {
namespace {

constexpr int kTransfers = 200;
const PrivateKey kKey =
    *PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");

Genesis transferGenesis() {
  Genesis g;
  g.config = *ChainConfigForTestFork("Byzantium");
  g.gasLimit = 30000000;
  g.difficulty = 131072;
  g.alloc[*PrivateKeyToAddress(kKey)].balance = uint256(1) << 100;
  return g;
}

// Signed transfers to distinct fresh accounts, decoded again so that sender recovery happens
// in the measured code as it does for a block received from the network.
Transactions transfers(const ChainConfig& config, uint64_t& nonce) {
  Transactions txs;
  for (int i = 0; i < kTransfers; ++i) {
    Bytes to(20, 0x11);
    for (int k = 0; k < 8; ++k) to[k] = uint8_t(nonce >> (8 * k));
    auto tx = SignTx(NewTransaction(nonce++, Address::FromView(to), 1, 21000, 1, {}),
                     MakeSigner(config, 1), kKey);
    txs.push_back(std::make_shared<const Transaction>(*Transaction::Decode(tx->Encode())));
  }
  return txs;
}

void BM_InsertBlocksOf200Transfers(benchmark::State& st) {
  db::MemoryDatabase db;
  Genesis g = transferGenesis();
  (void)g.Commit(db);
  FakeEthash engine;
  auto chain = std::move(*BlockChain::New(db, *g.config, engine));
  uint64_t nonce = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto made = MakeBlock(*chain, chain->CurrentBlock(),
                          BlockSpec{transfers(*g.config, nonce), Address(), 13});
    Block block = *Block::Decode(made->Encode());  // fresh transactions: no remembered senders
    st.ResumeTiming();
    auto r = chain->InsertChain(std::span(&block, 1));
    if (!r) st.SkipWithError(r.error().message.c_str());
  }
  st.counters["blocks/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertBlocksOf200Transfers)->Unit(benchmark::kMillisecond)->MinTime(3);

// Reference: the same transfers applied and committed to a state database, no chain store.
void BM_ApplyTransfersToStateOnly(benchmark::State& st) {
  db::MemoryDatabase db;
  Genesis g = transferGenesis();
  auto genesis = *g.Commit(db);
  auto sdb = std::make_shared<state::TrieDatabase>(db);
  Hash root = genesis.Root();
  Header header = genesis.Header();
  uint64_t nonce = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Transactions txs = transfers(*g.config, nonce);
    header.number++;
    st.ResumeTiming();
    auto state = std::move(*state::StateDB::Open(root, sdb));
    GasPool gp(header.gasLimit);
    uint64_t used = 0;
    for (const auto& tx : txs) {
      auto r = ApplyTransaction(*g.config, nullptr, std::nullopt, gp, *state, header, *tx, used);
      if (!r) st.SkipWithError(r.error().message.c_str());
    }
    root = *state->Commit(true);
  }
  st.counters["blocks/s"] =
      benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyTransfersToStateOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

long peakRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The main-net genesis written by the set-up a node runs on an empty database. Peak memory is
// the process's high-water mark once the set-up has run.
void BM_SetupMainnetGenesisLevelDB(benchmark::State& st) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("orvane-genesis-bench-" + std::to_string(getpid()));
  for (auto _ : st) {
    st.PauseTiming();
    std::filesystem::remove_all(dir);
    auto db = std::move(*db::LevelDBDatabase::Open(dir.string()));
    st.ResumeTiming();
    auto r = SetupGenesisBlock(*db, nullptr);
    if (!r || r->hash != kMainnetGenesisHash) st.SkipWithError("main-net genesis set-up failed");
    st.PauseTiming();
    db.reset();
    st.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  st.counters["peak_rss_MB"] = double(peakRssKb()) / 1024.0;
}
BENCHMARK(BM_SetupMainnetGenesisLevelDB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the same state root computed in memory, nothing written.
void BM_MainnetGenesisStateInMemory(benchmark::State& st) {
  Genesis g = DefaultGenesisBlock();
  for (auto _ : st) {
    auto b = g.ToBlock(nullptr);
    if (!b || b->Hash() != kMainnetGenesisHash) st.SkipWithError("main-net genesis hash differs");
  }
  st.counters["peak_rss_MB"] = double(peakRssKb()) / 1024.0;
}
BENCHMARK(BM_MainnetGenesisStateInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace eth::consensus
