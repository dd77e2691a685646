// Interpreter throughput on small synthetic programs, each beside a native reference doing the
// same work without the interpreter, measured in the same run. Counters: Mgas/s and million EVM
// instructions per second (instructions counted from the loop body). Each program runs under the
// older rules (Petersburg, argument 0) and the newest (Cancun, argument 1, with access-list
// bookkeeping, warm/cold pricing and transient storage in force), so the two compare directly.

#include <benchmark/benchmark.h>

#include <cstring>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/vm/evm.h"

namespace eth::vm {
namespace {

constexpr uint32_t kIters = 100000;

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}

Bytes loopCode(const char* body, uint32_t n) {
  // PUSH3 n; JUMPDEST(4); body; n -= 1; JUMPI back while n != 0; STOP
  char head[16];
  std::snprintf(head, sizeof head, "62%06x5b", n);
  std::string s = std::string(head) + body + "60019003806004" "57" "00";
  return FromHexLoose(s).value();
}

struct Program {
  Bytes code;
  Bytes input;
  int instrPerIter;
};

void runProgram(benchmark::State& bs, const Program& p, uint32_t iters, bool freshState) {
  uint64_t gasTotal = 0;
  state::StateDB base;
  base.SetCode(addr(0xaa), p.code);
  base.SetCode(addr(0xbb), FromHexLoose("600160010150" "00").value());
  base.Finalise(false);
  for (auto _ : bs) {
    std::unique_ptr<state::StateDB> fresh;
    state::StateDB* st = &base;
    if (freshState) {
      bs.PauseTiming();
      fresh = base.Copy();
      st = fresh.get();
      bs.ResumeTiming();
    }
    EVM evm(BlockContext{}, TxContext{}, *st, bs.range(0) ? Fork::Cancun : Fork::Petersburg);
    auto r = evm.Call(addr(0xca), addr(0xaa), p.input, int64_t(1) << 50, 0);
    if (!r.ok()) bs.SkipWithError("program failed");
    gasTotal += uint64_t((int64_t(1) << 50) - r.gasLeft);
    if (!freshState) {
      // Each run is a transaction of its own: its journal does not pile up behind the next.
      bs.PauseTiming();
      st->Finalise(false);
      bs.ResumeTiming();
    }
  }
  bs.counters["Mgas/s"] = benchmark::Counter(double(gasTotal) / 1e6, benchmark::Counter::kIsRate);
  bs.counters["MEVMinstr/s"] = benchmark::Counter(
      double(bs.iterations()) * iters * p.instrPerIter / 1e6, benchmark::Counter::kIsRate);
}

// acc = acc * 7 + 3, n times (13 instructions per turn).
void BM_ArithmeticLoop(benchmark::State& bs) {
  Program p{FromHexLoose("6000").value(), {}, 13};
  char head[16];
  std::snprintf(head, sizeof head, "62%06x5b", kIters);
  p.code = FromHexLoose(std::string("6000") + head + "90600702600301906001900380600657" "00").value();
  runProgram(bs, p, kIters, false);
}
BENCHMARK(BM_ArithmeticLoop)->ArgName("cancun")->Arg(0)->Arg(1);

void BM_ArithmeticNative(benchmark::State& bs) {
  for (auto _ : bs) {
    uint256 acc, n = kIters;
    while (!n.IsZero()) {
      acc = acc * uint256(7) + uint256(3);
      n = n - uint256(1);
      benchmark::DoNotOptimize(acc);
    }
  }
}
BENCHMARK(BM_ArithmeticNative);

// mem[0] = keccak(mem[0..32]) (12 instructions per turn).
void BM_KeccakLoop(benchmark::State& bs) {
  runProgram(bs, {loopCode("6020600020600052", kIters), {}, 12}, kIters, false);
}
BENCHMARK(BM_KeccakLoop)->ArgName("cancun")->Arg(0)->Arg(1);

void BM_KeccakNative(benchmark::State& bs) {
  uint8_t buf[32] = {};
  for (auto _ : bs) {
    for (uint32_t i = 0; i < kIters; ++i) Keccak256(BytesView(buf, 32), buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_KeccakNative);

// CALLDATACOPY of 1 KiB to memory 0 (11 instructions per turn).
void BM_MemoryCopyLoop(benchmark::State& bs) {
  runProgram(bs, {loopCode("610400600060003" "7", kIters), Bytes(1024, 0x5a), 11}, kIters, false);
}
BENCHMARK(BM_MemoryCopyLoop)->ArgName("cancun")->Arg(0)->Arg(1);

void BM_MemoryCopyNative(benchmark::State& bs) {
  Bytes src(1024, 0x5a), dst(1024);
  for (auto _ : bs) {
    for (uint32_t i = 0; i < kIters; ++i) {
      std::memcpy(dst.data(), src.data(), 1024);
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_MemoryCopyNative);

// SSTORE(n, n) into fresh slots (10 instructions per turn); 2000 slots per run.
constexpr uint32_t kStores = 2000;
void BM_StorageWriteLoop(benchmark::State& bs) {
  runProgram(bs, {loopCode("808055", kStores), {}, 10}, kStores, true);
}
BENCHMARK(BM_StorageWriteLoop)->ArgName("cancun")->Arg(0)->Arg(1);

void BM_StorageWriteNative(benchmark::State& bs) {
  state::StateDB base;
  base.SetBalance(addr(0xaa), 1);
  base.Finalise(false);
  for (auto _ : bs) {
    bs.PauseTiming();
    auto st = base.Copy();
    bs.ResumeTiming();
    for (uint32_t i = kStores; i > 0; --i) st->SetState(addr(0xaa), i, i);
  }
}
BENCHMARK(BM_StorageWriteNative);

// CALL into a four-instruction contract, 20000 times (14 instructions per turn here + 5 there).
constexpr uint32_t kCalls = 20000;
void BM_NestedCallLoop(benchmark::State& bs) {
  runProgram(bs, {loopCode("6000600060006000600060bb5af150", kCalls), {}, 19}, kCalls, false);
}
BENCHMARK(BM_NestedCallLoop)->ArgName("cancun")->Arg(0)->Arg(1);

}  // namespace
}  // namespace eth::vm
