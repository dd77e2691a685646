// Sender recovery (public key recovery and address derivation) beside signing, per second.

#include <benchmark/benchmark.h>

#include <vector>

#include "ethlib/crypto/keccak.h"
#include "ethlib/crypto/secp256k1.h"

namespace {

// Size of the digest pool that both benchmarks cycle through, so successive iterations work on
// different inputs.
constexpr size_t kN = 64;

struct Signed {
  eth::Hash digest;
  eth::Signature sig;
};

eth::PrivateKey testKey() {
  return eth::PrivateKey::FromHex("45a15f97d1ff29b5e0a60b3af00aa72e02dadfce63894ac0ee3ff8872aefeaab").value();
}

std::vector<eth::Hash> digests() {
  std::vector<eth::Hash> d(kN);
  for (size_t i = 0; i < kN; ++i) {
    // The index split into two bytes, low byte first, makes each seed distinct and the digests
    // identical from run to run.
    const uint8_t seed[2] = {uint8_t(i), uint8_t(i >> 8)};
    d[i] = eth::Keccak256(eth::BytesView(seed, 2));
  }
  return d;
}

void BM_Sign(benchmark::State& state) {
  const auto key = testKey();
  const auto d = digests();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(eth::Sign(d[i++ % kN], key));
  // Lets the library report items per second, one item being one signature.
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Sign);

void BM_RecoverSender(benchmark::State& state) {
  const auto key = testKey();
  std::vector<Signed> s;
  // Signing happens here, before the timed loop, so only recovery is measured. value() throws if
  // signing fails.
  for (const auto& d : digests()) s.push_back({d, eth::Sign(d, key).value()});
  size_t i = 0;
  for (auto _ : state) {
    const auto& x = s[i++ % kN];
    benchmark::DoNotOptimize(eth::Recover(x.digest, x.sig));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RecoverSender);

}  // namespace
