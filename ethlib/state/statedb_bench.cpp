// The cost of copying a state (the pending view copies it on every call), beside the cost of
// building the same state, for 100 and 1000 cached accounts with 10 slots each.

#include <benchmark/benchmark.h>

#include "ethlib/state/statedb.h"
#include "ethlib/state/trie_database.h"

namespace eth::state {
namespace {

void fill(StateDB& st, int accounts) {
  for (int i = 0; i < accounts; ++i) {
    Address a;
    a[18] = uint8_t(i >> 8);
    a[19] = uint8_t(i);
    st.SetBalance(a, uint256(uint64_t(i + 1)));
    for (uint64_t k = 0; k < 10; ++k) st.SetState(a, k, k + 1);
  }
}

void BM_StateCopy(benchmark::State& bs) {
  StateDB st(NewMemoryStateDatabase());
  fill(st, int(bs.range(0)));
  if (!st.Commit(true)) bs.SkipWithError("commit failed");
  for (auto _ : bs) benchmark::DoNotOptimize(st.Copy());
}
BENCHMARK(BM_StateCopy)->Arg(100)->Arg(1000);

void BM_StateBuild(benchmark::State& bs) {
  for (auto _ : bs) {
    StateDB st;
    fill(st, int(bs.range(0)));
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_StateBuild)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace eth::state
