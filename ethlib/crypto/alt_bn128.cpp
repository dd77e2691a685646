/*
 * Parses the byte input of the three BN254 operations into curve points, runs the group arithmetic
 * or pairing check, and writes the result back as big-endian words. The readers validate as they
 * parse, so Add, Mul and PairingCheck receive points already found to be on their curve. Addition
 * and multiplication first bring their input to a fixed length, while pairing insists on whole
 * 192-byte pairs.
 */
#include "ethlib/crypto/alt_bn128.h"

#include <algorithm>
#include <vector>

#include "ethlib/crypto/bn254_curve.h"

namespace eth {
namespace {

using namespace bn254;

// padded returns len bytes of input from offset, zero-filled past its end.
Bytes padded(BytesView input, size_t offset, size_t len) {
  Bytes out(len, 0);
  // With len 128, a 70-byte input leaves 58 zero bytes at the end, and a 200-byte input is cut to
  // its first 128.
  if (offset < input.size()) {
    size_t n = std::min(len, input.size() - offset);
    std::copy_n(input.begin() + offset, n, out.begin());
  }
  return out;
}

Result<Fp> readFp(BytesView word) {
  Fp v;
  if (!Fp::FromUint(uint256::FromBigEndian(word), v)) return Err("bn256: coordinate exceeds modulus");
  return v;
}

Result<G1> readG1(BytesView b) {
  auto x = readFp(b.subspan(0, 32));
  if (!x) return std::unexpected(x.error());
  auto y = readFp(b.subspan(32, 32));
  if (!y) return std::unexpected(y.error());
  // (0, 0) is the encoding of infinity. It does not satisfy the curve equation, so it must be
  // recognised before the curve check.
  if (x->IsZero() && y->IsZero()) return G1{};
  G1 p{*x, *y, false};
  if (!IsOnCurve(p)) return Err("bn256: malformed point");
  return p;
}

// G2 coordinates come imaginary part first.
Result<G2> readG2(BytesView b) {
  Fp parts[4];
  for (int i = 0; i < 4; ++i) {
    auto v = readFp(b.subspan(32 * i, 32));
    if (!v) return std::unexpected(v.error());
    parts[i] = *v;
  }
  G2 q{{parts[1], parts[0]}, {parts[3], parts[2]}, false};
  if (q.x.IsZero() && q.y.IsZero()) return G2{};
  if (!IsOnCurve(q)) return Err("bn256: malformed point");
  // The twist has points outside the prime-order subgroup, so being on the curve is not enough
  // here. G1 has prime order, which is why readG1 needs no such test.
  if (!InSubgroup(q)) return Err("bn256: point not in subgroup");
  return q;
}

Bytes writeG1(const G1& p) {
  Bytes out(64, 0);
  if (!p.infinity) {
    p.x.ToUint().ToBigEndian(out.data());
    p.y.ToUint().ToBigEndian(out.data() + 32);
  }
  return out;
}

}  // namespace

Result<Bytes> Bn256Add(BytesView input) {
  Bytes in = padded(input, 0, 128);
  auto a = readG1(BytesView(in).subspan(0, 64));
  if (!a) return std::unexpected(a.error());
  auto b = readG1(BytesView(in).subspan(64, 64));
  if (!b) return std::unexpected(b.error());
  return writeG1(Add(*a, *b));
}

Result<Bytes> Bn256ScalarMul(BytesView input) {
  Bytes in = padded(input, 0, 96);
  auto p = readG1(BytesView(in).subspan(0, 64));
  if (!p) return std::unexpected(p.error());
  return writeG1(Mul(*p, uint256::FromBigEndian(BytesView(in).subspan(64, 32))));
}

Result<Bytes> Bn256Pairing(BytesView input) {
  if (input.size() % 192) return Err("bn256: invalid input length");
  std::vector<G1> ps;
  std::vector<G2> qs;
  for (size_t off = 0; off < input.size(); off += 192) {
    auto p = readG1(input.subspan(off, 64));
    if (!p) return std::unexpected(p.error());
    auto q = readG2(input.subspan(off + 64, 128));
    if (!q) return std::unexpected(q.error());
    ps.push_back(*p);
    qs.push_back(*q);
  }
  Bytes out(32, 0);
  if (PairingCheck(ps, qs)) out[31] = 1;
  return out;
}

}  // namespace eth
