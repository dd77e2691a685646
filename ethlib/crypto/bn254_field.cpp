#include "ethlib/crypto/bn254_field.h"

namespace eth::bn254 {

const uint256 Fp::kModulus{kModulusLimbs[0], kModulusLimbs[1], kModulusLimbs[2], kModulusLimbs[3]};

bool Fp::FromUint(const uint256& x, Fp& out) {
  if (x >= kModulus) return false;
  Fp r;
  for (int i = 0; i < 4; ++i) r.l[i] = x.w[i];
  out = r * R2();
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
  static const Fp r3 = R2() * R2();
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
