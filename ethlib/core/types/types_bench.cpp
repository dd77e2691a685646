// Transaction decoding with sender recovery, beside bare secp256k1 recovery of the same
// signatures: the gap is what decoding, signing-hash computation and checks cost on top.

#include <benchmark/benchmark.h>

#include <vector>

#include "ethlib/core/types/transaction.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {
namespace {

constexpr int kTxs = 256;

// The three vectors run in parallel: index i gives the encoding, signing hash and signature of the
// same transaction, which lets the benchmarks work on equal inputs.
struct Fixture {
  std::vector<Bytes> encoded;
  std::vector<Hash> digests;
  std::vector<Signature> sigs;

  Fixture() {
    const Signer signer = Signer::EIP155(1);
    for (int i = 0; i < kTxs; ++i) {
      PrivateKey key;
      // Fill bytes run from 1 to 200, so no key is all zero. Keys repeat after 200 transactions,
      // but the nonce keeps the transactions distinct.
      key.bytes.fill(uint8_t(i % 200 + 1));
      const Address to = Address::FromView(key.View());
      Transaction tx = NewTransaction(uint64_t(i), to, uint256(1000 + i), 21000, 1000000000, Bytes(i % 64, 0xab));
      tx = SignTx(tx, signer, key).value();
      encoded.push_back(tx.Encode());
      digests.push_back(signer.SigningHash(tx));
      Signature sig;
      tx.Fields().r.ToBigEndian(sig.data());
      tx.Fields().s.ToBigEndian(sig.data() + 32);
      // Under EIP-155, v is the recovery id plus 2 × chain id + 35, so on chain 1 it is 37 or 38
      // and this gives 0 or 1.
      sig[64] = uint8_t((tx.Fields().v - uint256(37)).Low64());
      sigs.push_back(sig);
    }
  }
};

// Built on the first call. The benchmarks call it before their loops, so signing is not timed.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_DecodeAndRecoverSender(benchmark::State& state) {
  const Fixture& f = fixture();
  const Signer signer = Signer::EIP155(1);
  size_t i = 0;
  for (auto _ : state) {
    // Decoding anew in each pass gives Sender a fresh object, with no earlier result to reuse.
    auto tx = Transaction::Decode(f.encoded[i++ % kTxs]);
    auto from = signer.Sender(*tx);
    benchmark::DoNotOptimize(from);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndRecoverSender);

void BM_Secp256k1Recover(benchmark::State& state) {
  const Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kTxs;
    auto from = Recover(f.digests[k], f.sigs[k]);
    benchmark::DoNotOptimize(from);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Secp256k1Recover);

void BM_DecodeOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    auto tx = Transaction::Decode(f.encoded[i++ % kTxs]);
    benchmark::DoNotOptimize(tx);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeOnly);

// Decodes one transaction and takes its sender once before the loop, so the timed part is only
// repeated Sender calls on the same object.
void BM_CachedSender(benchmark::State& state) {
  const Fixture& f = fixture();
  const Signer signer = Signer::EIP155(1);
  const Transaction tx = Transaction::Decode(f.encoded[0]).value();
  (void)signer.Sender(tx);
  for (auto _ : state) {
    auto from = signer.Sender(tx);
    benchmark::DoNotOptimize(from);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedSender);

}  // namespace
}  // namespace eth
