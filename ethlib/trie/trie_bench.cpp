// Inserting 100 000 random accounts into a secure trie and hashing it, beside references measured
// in the same run: the same pairs put into a std::unordered_map, and Keccak-256 over the same keys
// and values (the hashing no secure trie can avoid). Heap use is counted by replacing the global
// allocator, so each case reports the peak bytes it requested ("peak_heap_bytes", allocator
// overhead not included; the benchmark runs single-threaded).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <unordered_map>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/secure_trie.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// Each block carries its requested size in a 16-byte header (keeping the alignment new promises),
// which is cheaper to count than asking the allocator for a block's size.
constexpr size_t kHeader = 16;

void* countedAlloc(size_t n) {
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(p) = n;
  const int64_t now = liveBytes.fetch_add(int64_t(n), std::memory_order_relaxed) + int64_t(n);
  if (now > peakBytes.load(std::memory_order_relaxed)) peakBytes.store(now, std::memory_order_relaxed);
  return p + kHeader;
}

void countedFree(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  liveBytes.fetch_sub(int64_t(*reinterpret_cast<size_t*>(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

namespace eth::trie {
namespace {

constexpr size_t kAccounts = 100000;

struct Accounts {
  std::vector<Address> keys;
  std::vector<Bytes> values;
  Accounts() {
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kAccounts; ++i) {
      Address a;
      for (auto& b : a.bytes) b = uint8_t(rng());
      keys.push_back(a);
      values.push_back(rlp::ListBuilder()
                           .Uint(rng() % 1000)
                           .Uint(uint256(rng()) * uint256(rng()))
                           .Bytes_(kEmptyRootHash)
                           .Bytes_(kEmptyCodeHash)
                           .Finish());
    }
  }
};

const Accounts& accounts() {
  static const Accounts a;
  return a;
}

// Peak heap held above what was live when the measured part began.
struct HeapWindow {
  int64_t base = liveBytes.load();
  HeapWindow() { peakBytes = base; }
  double Peak() const { return double(peakBytes.load() - base); }
};

void BM_SecureTrieInsertAndHash(benchmark::State& state) {
  const auto& acc = accounts();
  double peak = 0;
  for (auto _ : state) {
    HeapWindow heap;
    SecureTrie t(nullptr, false);
    for (size_t i = 0; i < kAccounts; ++i) (void)t.Update(acc.keys[i], acc.values[i]);
    benchmark::DoNotOptimize(t.Hash());
    peak = heap.Peak();
  }
  state.counters["peak_heap_bytes"] = peak;
  state.SetItemsProcessed(int64_t(state.iterations() * kAccounts));
}
BENCHMARK(BM_SecureTrieInsertAndHash)->Unit(benchmark::kMillisecond);

// The same with the nodes written to a memory store, as a block commit does.
void BM_SecureTrieInsertAndCommit(benchmark::State& state) {
  const auto& acc = accounts();
  double peak = 0;
  for (auto _ : state) {
    HeapWindow heap;
    db::MemoryDatabase store;
    NodeDatabase nodes(store, 0);
    SecureTrie t(&nodes, false);
    for (size_t i = 0; i < kAccounts; ++i) (void)t.Update(acc.keys[i], acc.values[i]);
    benchmark::DoNotOptimize(t.Commit());
    peak = heap.Peak();
  }
  state.counters["peak_heap_bytes"] = peak;
  state.SetItemsProcessed(int64_t(state.iterations() * kAccounts));
}
BENCHMARK(BM_SecureTrieInsertAndCommit)->Unit(benchmark::kMillisecond);

void BM_Reference_UnorderedMapInsert(benchmark::State& state) {
  const auto& acc = accounts();
  double peak = 0;
  for (auto _ : state) {
    HeapWindow heap;
    std::unordered_map<Address, Bytes> m;
    for (size_t i = 0; i < kAccounts; ++i) m.emplace(acc.keys[i], acc.values[i]);
    benchmark::DoNotOptimize(m.size());
    peak = heap.Peak();
  }
  state.counters["peak_heap_bytes"] = peak;
  state.SetItemsProcessed(int64_t(state.iterations() * kAccounts));
}
BENCHMARK(BM_Reference_UnorderedMapInsert)->Unit(benchmark::kMillisecond);

void BM_Reference_KeccakKeysAndValues(benchmark::State& state) {
  const auto& acc = accounts();
  for (auto _ : state) {
    uint8_t out[32];
    for (size_t i = 0; i < kAccounts; ++i) {
      Keccak256(acc.keys[i], out);
      benchmark::DoNotOptimize(out);
      Keccak256(acc.values[i], out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kAccounts));
}
BENCHMARK(BM_Reference_KeccakKeysAndValues)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace eth::trie
