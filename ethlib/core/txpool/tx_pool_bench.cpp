// Pool admission against bare sender recovery of the same transactions (the floor any admission
// pays), the reset after a block that included a fifth of them, and the heap a full pool holds.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "ethlib/core/chain_events.h"
#include "ethlib/core/tx_events.h"
#include "ethlib/core/txpool/testing_chain.h"
#include "ethlib/core/txpool/tx_pool.h"

namespace eth::txpool {
namespace {

using testing::AccountState;
using testing::TestChain;

constexpr uint32_t kAccounts = 1000;
constexpr uint64_t kPerAccount = 10;

struct Fixture {
  std::shared_ptr<TestChain> chain = std::make_shared<TestChain>();
  std::vector<PrivateKey> keys;
  std::vector<Address> addrs;
  // Within a pass over the accounts no nonce repeats, and each account's nonces arrive in
  // ascending order, so every transfer is executable when it is added and none waits behind a gap.
  std::vector<Transaction> txs;  // nonce-major: every account's nonce 0, then nonce 1, ...
  Block head;

  Fixture() {
    std::map<Address, AccountState> accts;
    for (uint32_t i = 0; i < kAccounts; ++i) {
      keys.push_back(testing::TestKey(i));
      addrs.push_back(*PrivateKeyToAddress(keys.back()));
      accts[addrs.back()] = {uint256(1'000'000'000'000'000'000ull), 0};
    }
    Block genesis = chain->CurrentBlock();
    head = chain->AddBlock(&genesis, accts, {});
    chain->SetHead(head);
    for (uint64_t n = 0; n < kPerAccount; ++n) {
      // The price depends on the account alone, 10 to 16: account 8 pays 10 + 8 % 7 = 11 at all
      // ten of its nonces.
      for (uint32_t i = 0; i < kAccounts; ++i) txs.push_back(testing::Transfer(keys[i], n, 10 + i % 7));
    }
  }
  // Fresh copies carry no remembered sender, so every run recovers again.
  std::vector<Transaction> Fresh() const {
    std::vector<Transaction> out;
    out.reserve(txs.size());
    for (const auto& tx : txs) out.emplace_back(tx.Fields());
    return out;
  }
};

Fixture& fixture() {
  // Built once, on the first call, and shared by the benchmarks, so a benchmark that moves the
  // chain's head must put it back.
  static Fixture f;
  return f;
}

Config roomy() {
  Config c;
  c.globalSlots = kAccounts * kPerAccount;  // admit everything: measure admission, not refusal
  return c;
}

void BM_SenderRecovery(benchmark::State& state) {
  auto& f = fixture();
  const Signer signer = Signer::EIP155(uint256(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = f.Fresh();
    state.ResumeTiming();
    for (const auto& tx : txs) benchmark::DoNotOptimize(signer.Sender(tx));
  }
  // One item is one transaction, 10 000 per iteration, so this rate compares directly with the one
  // admission reports.
  state.SetItemsProcessed(state.iterations() * f.txs.size());
}
BENCHMARK(BM_SenderRecovery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PoolAdmission(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = f.Fresh();
    auto mux = TypeMux::New();
    auto sub = mux->Subscribe<TxPreEvent>();  // as the forwarding task listens
    auto pool = std::make_unique<TxPool>(roomy(), testing::TestChainConfig(), f.chain, mux);
    state.ResumeTiming();
    for (const auto& tx : txs) {
      if (!pool->AddRemote(tx)) state.SkipWithError("refused");
    }
    state.PauseTiming();
    pool->Stop();
    pool.reset();
    // The timer must be running again when the iteration ends, because the next pass, or the end
    // of the loop, pauses it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * f.txs.size());
}
BENCHMARK(BM_PoolAdmission)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PoolResetAfterBlock(benchmark::State& state) {
  auto& f = fixture();
  // The block includes every account's first two transactions: 2 000 of the 10 000.
  std::map<Address, AccountState> after;
  Transactions included;
  for (uint32_t i = 0; i < kAccounts; ++i) after[f.addrs[i]] = {uint256(1'000'000'000'000'000'000ull), 2};
  // Nonce-major order makes the first 2 × 1000 entries exactly nonces 0 and 1 of every account,
  // matching the account nonce of 2 set above.
  for (size_t k = 0; k < 2 * kAccounts; ++k) included.push_back(std::make_shared<const Transaction>(f.txs[k]));
  Block next = f.chain->AddBlock(&f.head, after, included);
  for (auto _ : state) {
    state.PauseTiming();
    f.chain->SetHead(f.head);
    auto pool = std::make_unique<TxPool>(roomy(), testing::TestChainConfig(), f.chain, nullptr);
    // Copies with a remembered sender will do here: admission is off the clock, and only Reset is
    // timed.
    for (const auto& tx : f.txs) (void)pool->AddRemote(tx);
    state.ResumeTiming();
    pool->Reset(next.Header());
    state.PauseTiming();
    // Ten nonces less the two included leave 2 to 9 for each account, 8 × 1000 = 8000. This also
    // catches a refused add, whose result was dropped above.
    if (pool->Stats().pending != 8 * kAccounts) state.SkipWithError("unexpected pool after reset");
    pool->Stop();
    pool.reset();
    state.ResumeTiming();
  }
  f.chain->SetHead(f.head);
}
BENCHMARK(BM_PoolResetAfterBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap held by a full pool: 4 096 executable and 1 024 queued transfers, against the bytes of
// their encodings.
void BM_FullPoolMemory(benchmark::State& state) {
  auto& f = fixture();
  std::vector<Transaction> fill;
  for (uint32_t i = 0; i < 512; ++i) {
    for (uint64_t n = 0; n < 8; ++n) fill.emplace_back(testing::Transfer(f.keys[i], n, 10));  // 4 096 pending
  }
  for (uint32_t i = 512; i < 640; ++i) {
    // Starting at nonce 1 while the account stands at 0 leaves a gap, so these 128 × 8 transfers
    // stay queued. The accounts are disjoint from the 512 above, so nothing fills it.
    for (uint64_t n = 1; n < 9; ++n) fill.emplace_back(testing::Transfer(f.keys[i], n, 10));  // 1 024 queued
  }
  size_t encoded = 0;
  for (const auto& tx : fill) encoded += tx.Size();
  for (auto _ : state) {
    auto mux = TypeMux::New();
    // Bytes malloc has in use, read after the mux exists so that its own heap stays out of the
    // difference.
    const size_t before = mallinfo2().uordblks;
    auto pool = std::make_unique<TxPool>(DefaultConfig(), testing::TestChainConfig(), f.chain, mux);
    // The copy is made after the baseline reading, so whatever the pool keeps of it counts as
    // held.
    for (const auto& tx : fill) (void)pool->AddRemote(Transaction(tx.Fields()));
    const auto st = pool->Stats();
    const size_t held = mallinfo2().uordblks - before;
    state.counters["pending"] = double(st.pending);
    state.counters["queued"] = double(st.queued);
    state.counters["heap_bytes"] = double(held);
    // Divides by the 5 120 offered, not by those admitted; the pending and queued counters show
    // whether the two agree.
    state.counters["bytes_per_tx"] = double(held) / double(fill.size());
    state.counters["heap_per_encoded_byte"] = double(held) / double(encoded);
    pool->Stop();
  }
}
BENCHMARK(BM_FullPoolMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace eth::txpool
