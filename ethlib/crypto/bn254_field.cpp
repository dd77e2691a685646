#include "ethlib/crypto/bn254_field.h"

#include "ethlib/crypto/montgomery.h"

namespace eth::bn254 {
namespace {

constexpr std::array<uint64_t, 4> kP = {0x3c208c16d87cfd47ull, 0x97816a916871ca8dull,
                                        0xb85045b68181585dull, 0x30644e72e131a029ull};

using Mont = montgomery::Field<4, kP>;

// R^2 mod p, by doubling 1 five hundred and twelve times.
Fp computeR2() {
  Fp x;
  x.l[0] = 1;  // the raw value 1, treated as a plain residue
  for (int i = 0; i < 512; ++i) x = x + x;
  return x;
}

const Fp& r2() {
  static const Fp v = computeR2();
  return v;
}

}  // namespace

const uint256 Fp::kModulus{kP[0], kP[1], kP[2], kP[3]};

Fp operator+(const Fp& a, const Fp& b) {
  Fp r;
  Mont::Add(a.l, b.l, r.l);
  return r;
}

Fp operator-(const Fp& a, const Fp& b) {
  Fp r;
  Mont::Sub(a.l, b.l, r.l);
  return r;
}

Fp operator*(const Fp& a, const Fp& b) {
  Fp r;
  Mont::Mul(a.l, b.l, r.l);
  return r;
}

Fp Fp::One() {
  static const Fp one = FromUint64(1);
  return one;
}

Fp Fp::FromUint64(uint64_t x) {
  Fp r;
  r.l[0] = x;
  return r * r2();
}

bool Fp::FromUint(const uint256& x, Fp& out) {
  if (x >= kModulus) return false;
  Fp r;
  for (int i = 0; i < 4; ++i) r.l[i] = x.w[i];
  out = r * r2();
  return true;
}

uint256 Fp::ToUint() const {
  Fp one;
  one.l[0] = 1;
  Fp r = *this * one;  // leaves Montgomery form
  return uint256(r.l[0], r.l[1], r.l[2], r.l[3]);
}

Fp Fp::Pow(const uint256& e) const { return tower::Pow(*this, e); }

// Binary extended Euclid on the plain residue: inputs are public, so it need not run in
// constant time, and it is several times faster than raising to p-2.
// For the Montgomery value m = aR this yields m^-1 = a^-1 R^-1; a Montgomery product with R^3
// turns it into a^-1 R.
Fp Fp::Inverse() const {
  if (IsZero()) return {};
  static const Fp r3 = r2() * r2();
  const uint256 p = kModulus;
  uint256 u(l[0], l[1], l[2], l[3]), v = p, x1 = 1, x2 = 0;
  auto halve = [&p](uint256& x) { x = (x.w[0] & 1) ? (x + p) >> 1 : x >> 1; };
  while (u != uint256(1) && v != uint256(1)) {
    while (!(u.w[0] & 1)) {
      u >>= 1;
      halve(x1);
    }
    while (!(v.w[0] & 1)) {
      v >>= 1;
      halve(x2);
    }
    if (u >= v) {
      u -= v;
      x1 = x1 >= x2 ? x1 - x2 : x1 + p - x2;
    } else {
      v -= u;
      x2 = x2 >= x1 ? x2 - x1 : x2 + p - x1;
    }
  }
  const uint256& inv = u == uint256(1) ? x1 : x2;
  Fp raw;
  for (int i = 0; i < 4; ++i) raw.l[i] = inv.w[i];
  return raw * r3;
}

Fp2 Fp2::Pow(const uint256& e) const { return tower::Pow(*this, e); }

const std::array<Fp2, 6>& Fp2::FrobeniusGamma(int n) {
  // xi^((p^n-1)/6); (p^n - 1)/6 exceeds 256 bits for n > 1, so raise step by step:
  // xi^((p^n-1)/6) = (xi^((p^(n-1)-1)/6))^p * xi^((p-1)/6).
  static const auto table = [] {
    const Fp2 xi{Fp::FromUint64(9), Fp::One()};
    const uint256 p = Fp::kModulus;
    const Fp2 base = xi.Pow((p - 1) / 6);
    std::array<std::array<Fp2, 6>, 4> t{};
    Fp2 g = base;
    for (int k = 1; k <= 3; ++k, g = g.Pow(p) * base) t[k] = tower::PowersUpToFive(g);
    return t;
  }();
  return table[n];
}

}  // namespace eth::bn254
