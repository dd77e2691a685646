#include "ethlib/vm/precompiles.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/alt_bn128.h"
#include "ethlib/crypto/modexp.h"
#include "ethlib/crypto/ripemd160.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/crypto/sha256.h"

namespace eth::vm {

namespace {

uint64_t words(BytesView in) { return (uint64_t(in.size()) + 31) / 32; }

// Copies input into a zero-padded buffer of n bytes (short input reads as zeros).
template <size_t N>
std::array<uint8_t, N> padded(BytesView in) {
  std::array<uint8_t, N> b{};
  // An empty view may carry a null pointer, which memcpy must never see even for zero bytes.
  if (!in.empty()) std::memcpy(b.data(), in.data(), std::min(in.size(), N));
  return b;
}

uint64_t ecrecoverGas(BytesView, Fork) { return 3000; }
Result<Bytes> ecrecoverRun(BytesView in) {
  auto b = padded<128>(in);
  // v is a whole 32-byte word that must be 27 or 28.
  for (int i = 32; i < 63; ++i)
    if (b[i] != 0) return Bytes();
  uint8_t v = b[63];
  if (v != 27 && v != 28) return Bytes();
  uint256 r = uint256::FromBigEndian(b.data() + 64, 32);
  uint256 s = uint256::FromBigEndian(b.data() + 96, 32);
  if (!ValidateSignatureValues(uint8_t(v - 27), r, s, false)) return Bytes();
  Hash digest = Hash::FromView(BytesView(b.data(), 32));
  Signature sig;
  std::memcpy(sig.data(), b.data() + 64, 64);
  sig[64] = uint8_t(v - 27);
  auto addr = Recover(digest, sig);
  if (!addr) return Bytes();  // failure is an empty output, not a failed call
  Bytes out(32, 0);
  std::memcpy(out.data() + 12, addr->data(), 20);
  return out;
}

uint64_t sha256Gas(BytesView in, Fork) { return 60 + 12 * words(in); }
Result<Bytes> sha256Run(BytesView in) {
  return Sha256(in).ToBytes();
}

uint64_t ripemdGas(BytesView in, Fork) { return 600 + 120 * words(in); }
Result<Bytes> ripemdRun(BytesView in) {
  Bytes out(32, 0);
  auto h = Ripemd160(in);
  std::memcpy(out.data() + 12, h.data(), 20);
  return out;
}

uint64_t identityGas(BytesView in, Fork) { return 15 + 3 * words(in); }
Result<Bytes> identityRun(BytesView in) { return ToBytes(in); }

uint64_t modexpGas(BytesView in, Fork) { return ModExpGas(in); }

uint64_t bnAddGas(BytesView, Fork) { return kBn256AddGas; }
uint64_t bnMulGas(BytesView, Fork) { return kBn256ScalarMulGas; }
uint64_t bnPairingGas(BytesView in, Fork) { return Bn256PairingGas(in.size()); }

std::array<Precompile, 9> table() {
  std::array<Precompile, 9> t{};
  t[1] = {ecrecoverGas, ecrecoverRun, Fork::Frontier};
  t[2] = {sha256Gas, sha256Run, Fork::Frontier};
  t[3] = {ripemdGas, ripemdRun, Fork::Frontier};
  t[4] = {identityGas, identityRun, Fork::Frontier};
  t[5] = {modexpGas, ModExp, Fork::Byzantium};
  t[6] = {bnAddGas, Bn256Add, Fork::Byzantium};
  t[7] = {bnMulGas, Bn256ScalarMul, Fork::Byzantium};
  t[8] = {bnPairingGas, Bn256Pairing, Fork::Byzantium};
  return t;
}

}  // namespace

const Precompile* FindPrecompile(const Address& a, Fork f) {
  static const std::array<Precompile, 9> kTable = table();
  for (int i = 0; i < 19; ++i)
    if (a[i] != 0) return nullptr;
  uint8_t n = a[19];
  if (n == 0 || n >= kTable.size()) return nullptr;
  const Precompile& p = kTable[n];
  if (!p.run || f < p.since) return nullptr;
  return &p;
}

}  // namespace eth::vm
