// 256-bit multiply and divide throughput beside the machine's native 64-bit operations.
// Each iteration runs over kN operand pairs; items/s is operations per second.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ethlib/common/bigint.h"
#include "ethlib/common/uint256.h"

namespace {

using eth::uint256;
constexpr size_t kN = 1024;

// Operands with the given number of significant 64-bit limbs (the divisor shape decides the
// division path).
std::vector<uint256> values(unsigned limbs, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint256> v(kN);
  for (auto& x : v) {
    for (unsigned i = 0; i < limbs; ++i) x.w[i] = rng();
    x.w[limbs - 1] |= 1ull << 63;
  }
  return v;
}

template <typename T, typename Op>
void run(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b, Op op) {
  for (auto _ : state) {
    for (size_t i = 0; i < kN; ++i) {
      T r = op(a[i], b[i]);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kN));
}

std::vector<uint64_t> natives(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> v(kN);
  for (auto& x : v) x = rng() | 1;
  return v;
}

void BM_Mul64(benchmark::State& state) {
  run(state, natives(1), natives(2), [](uint64_t x, uint64_t y) { return x * y; });
}
void BM_Div64(benchmark::State& state) {
  // The divisor is kept below 2^32 so the quotient is not almost always 0 or 1.
  auto b = natives(2);
  for (auto& x : b) x >>= 32;
  run(state, natives(1), b, [](uint64_t x, uint64_t y) { return x / y; });
}
void BM_Mul256(benchmark::State& state) {
  run(state, values(4, 1), values(4, 2), [](const uint256& x, const uint256& y) { return x * y; });
}
// Argument: significant limbs of the divisor (the dividend has four).
void BM_Div256(benchmark::State& state) {
  run(state, values(4, 1), values(unsigned(state.range(0)), 2),
      [](const uint256& x, const uint256& y) { return x / y; });
}
void BM_MulMod256(benchmark::State& state) {
  const auto m = values(3, 3);
  size_t i = 0;
  run(state, values(4, 1), values(4, 2), [&](const uint256& x, const uint256& y) {
    return eth::MulMod(x, y, m[i++ % kN]);
  });
}
void BM_MulBigInt(benchmark::State& state) {
  std::vector<eth::BigInt> a, b;
  for (const auto& x : values(4, 1)) a.emplace_back(x);
  for (const auto& x : values(4, 2)) b.emplace_back(x);
  run(state, a, b, [](const eth::BigInt& x, const eth::BigInt& y) { return x * y; });
}

BENCHMARK(BM_Mul64);
BENCHMARK(BM_Div64);
BENCHMARK(BM_Mul256);
BENCHMARK(BM_Div256)->Arg(1)->Arg(2)->Arg(3)->Arg(4);
BENCHMARK(BM_MulMod256);
BENCHMARK(BM_MulBigInt);

}  // namespace
