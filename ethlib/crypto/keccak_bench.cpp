// Keccak-256 throughput on a 32-byte input (a key or node hash) and a 4 KiB one (code, big nodes);
// compare with `openssl speed -evp sha3-256 -bytes 32|4096` on the same machine.

#include <benchmark/benchmark.h>

#include "ethlib/crypto/keccak.h"

namespace {

eth::Bytes input(size_t n) {
  eth::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + 7);
  return b;
}

void BM_Keccak256(benchmark::State& state) {
  const eth::Bytes data = input(size_t(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    eth::Keccak256(data, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(4096);

}  // namespace
