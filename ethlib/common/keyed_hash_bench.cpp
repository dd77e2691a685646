// Lookups in an address-keyed table with the keyed hash, against the same table hashed by eight
// of the address's bytes (the unkeyed reference) in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "ethlib/common/keyed_hash.h"

namespace {

struct lastBytesHasher {
  size_t operator()(const eth::Address& a) const noexcept {
    size_t h;
    std::memcpy(&h, a.bytes.data() + 12, sizeof h);
    return h;
  }
};

std::vector<eth::Address> addresses(size_t n) {
  std::vector<eth::Address> out(n);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& a : out) {
    for (auto& b : a.bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = uint8_t(x);
    }
  }
  return out;
}

template <class Hasher>
void lookups(benchmark::State& state) {
  const auto keys = addresses(4096);
  std::unordered_map<eth::Address, int, Hasher> table;
  for (size_t i = 0; i < keys.size(); ++i) table[keys[i]] = int(i);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(keys[i++ & 4095]));
  }
}

void BM_AddressLookupKeyed(benchmark::State& s) { lookups<eth::KeyedHasher>(s); }
void BM_AddressLookupUnkeyedReference(benchmark::State& s) { lookups<lastBytesHasher>(s); }
BENCHMARK(BM_AddressLookupKeyed);
BENCHMARK(BM_AddressLookupUnkeyedReference);

}  // namespace
