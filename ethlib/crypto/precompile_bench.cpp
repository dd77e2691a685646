// The curve and modular-exponentiation precompiles, each reported with the gas it is charged so
// that gas per microsecond can be compared across them (counter "gas/us").
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/alt_bn128.h"
#include "ethlib/crypto/blake2f.h"
#include "ethlib/crypto/bn254_curve.h"
#include "ethlib/crypto/kzg.h"
#include "ethlib/crypto/modexp.h"

namespace eth {
namespace {

using namespace bn254;

std::string word(const uint256& v) { return Hex(v.ToBigEndian()); }
std::string g1Hex(const G1& p) { return word(p.x.ToUint()) + word(p.y.ToUint()); }
std::string g2Hex(const G2& q) {
  return word(q.x.c1.ToUint()) + word(q.x.c0.ToUint()) + word(q.y.c1.ToUint()) + word(q.y.c0.ToUint());
}

void report(benchmark::State& state, uint64_t gas) {
  state.counters["gas"] = double(gas);
  // Gas per microsecond of CPU time (the benchmark's clock) per call.
  state.counters["gas/us"] =
      benchmark::Counter(double(gas) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bn256Add(benchmark::State& state) {
  Bytes in = *FromHex(g1Hex(G1Generator()) + g1Hex(Mul(G1Generator(), 7)));
  for (auto _ : state) benchmark::DoNotOptimize(Bn256Add(in));
  report(state, kBn256AddGas);
}
BENCHMARK(BM_Bn256Add);

void BM_Bn256ScalarMul(benchmark::State& state) {
  Bytes in = *FromHex(g1Hex(G1Generator()) + std::string(64, 'e'));
  for (auto _ : state) benchmark::DoNotOptimize(Bn256ScalarMul(in));
  report(state, kBn256ScalarMulGas);
}
BENCHMARK(BM_Bn256ScalarMul);

// e(p, q) * e(-678 p, G2) with q = 678 G2: a pairing product that is one.
Bytes twoPairInput() {
  G1 p = Mul(G1Generator(), 12345);
  G2 q = Mul(G2Generator(), 678);
  return *FromHex(g1Hex(p) + g2Hex(q) + g1Hex(Negate(Mul(p, 678))) + g2Hex(G2Generator()));
}

void BM_Bn256PairingTwoPairs(benchmark::State& state) {
  Bytes in = twoPairInput();
  for (auto _ : state) benchmark::DoNotOptimize(Bn256Pairing(in));
  report(state, Bn256PairingGas(in.size()));
}
BENCHMARK(BM_Bn256PairingTwoPairs)->Unit(benchmark::kMillisecond);

// The alt_bn128 pairing as priced from Istanbul on (45000 + 34000 per pair), beside the point
// evaluation below, which runs on the same rules.
void BM_Bn256PairingTwoPairsIstanbul(benchmark::State& state) {
  Bytes in = twoPairInput();
  for (auto _ : state) benchmark::DoNotOptimize(Bn256Pairing(in));
  report(state, 45000 + 34000 * (in.size() / 192));
}
BENCHMARK(BM_Bn256PairingTwoPairsIstanbul)->Unit(benchmark::kMillisecond);

// A valid point evaluation from the public vectors (a correct proof that is not the point at
// infinity, so both pairings run).
Bytes pointEvaluationInput() {
  std::ifstream f(std::string(ORVANE_TESTDATA) +
                  "/ethereum-tests-modern/GeneralStateTests/Pyspecs/cancun/eip4844_blobs/"
                  "point_evaluation_precompile_external_vectors.json");
  if (!f) return {};
  const auto doc = nlohmann::json::parse(f);
  for (const auto& [name, test] : doc.items()) {
    if (name.find("case_correct_proof_") == std::string::npos || name.find("infinity") != std::string::npos) {
      continue;
    }
    auto in = FromHexLoose(test["transaction"]["data"][0].get<std::string>());
    if (in && crypto::KzgPointEvaluation(*in)) return *in;
  }
  return {};
}

void BM_KzgPointEvaluation(benchmark::State& state) {
  Bytes in = pointEvaluationInput();
  if (in.empty()) {
    state.SkipWithError("no valid point-evaluation vector found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(crypto::KzgPointEvaluation(in));
  report(state, crypto::kPointEvaluationGas);
}
BENCHMARK(BM_KzgPointEvaluation)->Unit(benchmark::kMillisecond);

void BM_Blake2F(benchmark::State& state) {
  Bytes in(crypto::kBlake2FInputSize, 0x5a);
  in[0] = in[1] = in[2] = 0;
  in[3] = 12;
  in.back() = 1;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Blake2F(in));
  report(state, crypto::Blake2FGas(in));
}
BENCHMARK(BM_Blake2F);

void BM_ModExp(benchmark::State& state) {
  // Operands of state.range(0) bytes with a full-length exponent.
  size_t n = size_t(state.range(0));
  auto len = [](size_t v) { return word(uint256(v)); };
  std::string body = len(n) + len(n) + len(n) + std::string(2 * n, 'c') + std::string(2 * n, 'd') +
                     std::string(2 * n - 1, 'f') + "1";
  Bytes in = *FromHex(body);
  for (auto _ : state) benchmark::DoNotOptimize(ModExp(in));
  report(state, ModExpGas(in));
}
BENCHMARK(BM_ModExp)->Arg(32)->Arg(128)->Arg(256)->Arg(512);

}  // namespace
}  // namespace eth

namespace eth {
namespace {

// The pairing's parts, to see where its time goes.
void BM_Bn254FpMul(benchmark::State& state) {
  Fp a = Fp::FromUint64(123456789), b = Fp::FromUint64(987654321);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpMul);

void BM_Bn254Fp12Mul(benchmark::State& state) {
  Fp12 f = FinalExponentiation(MillerLoop(G1Generator(), G2Generator()));
  Fp12 g = f;
  for (auto _ : state) {
    g = g * f;
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_Bn254Fp12Mul);

void BM_Bn254MillerLoop(benchmark::State& state) {
  G1 p = G1Generator();
  G2 q = G2Generator();
  for (auto _ : state) benchmark::DoNotOptimize(MillerLoop(p, q));
}
BENCHMARK(BM_Bn254MillerLoop)->Unit(benchmark::kMicrosecond);

void BM_Bn254FinalExponentiation(benchmark::State& state) {
  Fp12 f = MillerLoop(G1Generator(), G2Generator());
  for (auto _ : state) benchmark::DoNotOptimize(FinalExponentiation(f));
}
BENCHMARK(BM_Bn254FinalExponentiation)->Unit(benchmark::kMicrosecond);

void BM_Bn254G2SubgroupCheck(benchmark::State& state) {
  G2 q = G2Generator();
  for (auto _ : state) benchmark::DoNotOptimize(InSubgroup(q));
}
BENCHMARK(BM_Bn254G2SubgroupCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace eth
