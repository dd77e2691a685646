// Unlock cost against the key derivation alone: unlocking should be scrypt and nothing more
// (file read, JSON parse, MAC, AES and the address check are all negligible beside it).

#include <benchmark/benchmark.h>

#include <array>

#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/testing_util.h"

namespace eth::accounts {
namespace {

// Members are destroyed in reverse order, so the store is released before the temporary directory
// it works in; keep dir first.
struct Store {
  testing::TempDir dir;
  std::shared_ptr<KeyStore> ks;
  Account account;
  explicit Store(const ScryptParams& params) {
    ks = KeyStore::Open(dir.path(), params).value();
    account = ks->NewAccount("benchmark passphrase").value();
  }
};

// The baseline: same passphrase and parameters as the unlock, with a fixed salt, whose content
// does not affect scrypt's cost.
void scryptAlone(benchmark::State& state, const ScryptParams& params) {
  std::array<uint8_t, 32> salt{};
  salt.fill(0x5a);
  std::array<uint8_t, 32> out{};
  for (auto _ : state) {
    if (!Scrypt("benchmark passphrase", salt, params, out)) state.SkipWithError("scrypt failed");
    benchmark::DoNotOptimize(out);
  }
}

void unlock(benchmark::State& state, const ScryptParams& params) {
  // Built outside the timed loop, so creating and encrypting the account is not measured.
  Store store(params);
  for (auto _ : state) {
    if (!store.ks->Unlock(store.account, "benchmark passphrase"))
      state.SkipWithError("unlock failed");
    // Locking again is kept off the clock, and each pass starts with the key absent from the
    // store.
    state.PauseTiming();
    (void)store.ks->Lock(store.account.address);
    state.ResumeTiming();
  }
}

void BM_ScryptStandard(benchmark::State& s) { scryptAlone(s, kStandardScrypt); }
void BM_UnlockStandard(benchmark::State& s) { unlock(s, kStandardScrypt); }
void BM_ScryptLight(benchmark::State& s) { scryptAlone(s, kLightScrypt); }
void BM_UnlockLight(benchmark::State& s) { unlock(s, kLightScrypt); }

// Fixed counts, 6 for standard and 30 for light, give both halves of a pair equal samples and
// bound the total run time.
BENCHMARK(BM_ScryptStandard)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_UnlockStandard)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ScryptLight)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_UnlockLight)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace eth::accounts
