#include "ethlib/vm/precompiles.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/alt_bn128.h"
#include "ethlib/crypto/blake2f.h"
#include "ethlib/crypto/kzg.h"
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

// A big-endian length field of the modexp input (zero past its end), saturated to 64 bits.
uint64_t lengthField(BytesView in, size_t at) {
  auto b = padded<32>(at < in.size() ? in.subspan(at) : BytesView());
  uint256 v = uint256::FromBigEndian(b.data(), 32);
  return v.FitsUint64() ? v.w[0] : UINT64_MAX;
}

// EIP-2565: ceil(max(base, mod) / 8)^2 * max(iterations, 1) / 3, at least 200, saturating.
uint64_t modexpGasBerlin(BytesView in) {
  using u128 = unsigned __int128;
  uint64_t baseLen = lengthField(in, 0), expLen = lengthField(in, 32), modLen = lengthField(in, 64);
  u128 words = (u128(std::max(baseLen, modLen)) + 7) / 8;
  if (words == 0) return 200;  // nothing to multiply, whatever the exponent's length
  if (words > (u128(1) << 40)) return UINT64_MAX;
  u128 complexity = words * words;
  // The first 32 bytes of the exponent (fewer when it is shorter), zero past the input's end.
  std::array<uint8_t, 32> head{};
  uint64_t headLen = std::min<uint64_t>(expLen, 32);
  if (baseLen <= UINT64_MAX - 96) {
    uint64_t expStart = 96 + baseLen;
    for (uint64_t i = 0; i < headLen; ++i)
      if (expStart + i < in.size()) head[32 - headLen + i] = in[expStart + i];
  }
  unsigned bits = uint256::FromBigEndian(head.data(), 32).BitLen();
  u128 iterations = bits ? bits - 1 : 0;
  if (expLen > 32) iterations += u128(8) * (expLen - 32);
  if (iterations == 0) iterations = 1;
  if (iterations > (u128(1) << 70) || complexity > (~u128(0)) / iterations) return UINT64_MAX;
  u128 gas = complexity * iterations / 3;
  if (gas > UINT64_MAX) return UINT64_MAX;
  return std::max<uint64_t>(200, uint64_t(gas));
}

uint64_t modexpGas(BytesView in, Fork f) { return f >= Fork::Berlin ? modexpGasBerlin(in) : ModExpGas(in); }

// EIP-1108 lowered the alt_bn128 prices in Istanbul.
uint64_t bnAddGas(BytesView, Fork f) { return f >= Fork::Istanbul ? 150 : kBn256AddGas; }
uint64_t bnMulGas(BytesView, Fork f) { return f >= Fork::Istanbul ? 6000 : kBn256ScalarMulGas; }
uint64_t bnPairingGas(BytesView in, Fork f) {
  if (f >= Fork::Istanbul) return 45000 + 34000 * uint64_t(in.size() / 192);
  return Bn256PairingGas(in.size());
}

// EIP-152 and EIP-4844, priced and run by the crypto layer.
uint64_t blake2fGas(BytesView in, Fork) { return crypto::Blake2FGas(in); }
uint64_t pointEvaluationGas(BytesView, Fork) { return crypto::kPointEvaluationGas; }

std::array<Precompile, 11> table() {
  std::array<Precompile, 11> t{};
  t[1] = {ecrecoverGas, ecrecoverRun, Fork::Frontier};
  t[2] = {sha256Gas, sha256Run, Fork::Frontier};
  t[3] = {ripemdGas, ripemdRun, Fork::Frontier};
  t[4] = {identityGas, identityRun, Fork::Frontier};
  t[5] = {modexpGas, ModExp, Fork::Byzantium};
  t[6] = {bnAddGas, Bn256Add, Fork::Byzantium};
  t[7] = {bnMulGas, Bn256ScalarMul, Fork::Byzantium};
  t[8] = {bnPairingGas, Bn256Pairing, Fork::Byzantium};
  t[9] = {blake2fGas, crypto::Blake2F, Fork::Istanbul};
  t[10] = {pointEvaluationGas, crypto::KzgPointEvaluation, Fork::Cancun};
  return t;
}

}  // namespace

const Precompile* FindPrecompile(const Address& a, Fork f) {
  static const std::array<Precompile, 11> kTable = table();
  for (int i = 0; i < 19; ++i)
    if (a[i] != 0) return nullptr;
  uint8_t n = a[19];
  if (n == 0 || n >= kTable.size()) return nullptr;
  const Precompile& p = kTable[n];
  if (!p.run || f < p.since) return nullptr;
  return &p;
}

std::vector<Address> ActivePrecompiles(Fork f) {
  std::vector<Address> out;
  for (uint8_t n = 1; n <= 10; ++n) {
    Address a;
    a[19] = n;
    if (FindPrecompile(a, f)) out.push_back(a);
  }
  return out;
}

}  // namespace eth::vm
