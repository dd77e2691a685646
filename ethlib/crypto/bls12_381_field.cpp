#include "ethlib/crypto/bls12_381_field.h"

namespace eth::bls12_381 {
namespace {

using u128 = unsigned __int128;
constexpr int N = Fp::kLimbs;
using Limbs = std::array<uint64_t, N>;

constexpr const Limbs& kP = kModulusLimbs;

// Small integer arithmetic on the modulus, for the exponents derived from it.
constexpr Limbs addSmall(Limbs a, uint64_t s) {
  for (int i = 0; i < N && s; ++i) {
    a[i] += s;
    s = a[i] < s ? 1 : 0;
  }
  return a;
}
constexpr Limbs subSmall(Limbs a, uint64_t s) {
  for (int i = 0; i < N && s; ++i) {
    uint64_t before = a[i];
    a[i] -= s;
    s = before < s ? 1 : 0;
  }
  return a;
}
constexpr Limbs divSmall(Limbs a, uint64_t d) {  // truncating division by a small divisor
  u128 rem = 0;
  for (int i = N - 1; i >= 0; --i) {
    u128 cur = (rem << 64) | a[i];
    a[i] = uint64_t(cur / d);
    rem = cur % d;
  }
  return a;
}

// Constants, so that no static initialisation order can expose them unset.
constexpr Limbs kHalfP = divSmall(kP, 2);                 // (p-1)/2
constexpr Limbs kSqrtExp = divSmall(addSmall(kP, 1), 4);  // (p+1)/4, as p = 3 mod 4
constexpr Limbs kPMinus2 = subSmall(kP, 2);

}  // namespace

bool Fp::FromBigEndian(BytesView be48, Fp& out) {
  if (be48.size() != 48) return false;
  Fp r;
  for (int i = 0; i < N; ++i) {
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | be48[(N - 1 - i) * 8 + j];
    r.l[i] = v;
  }
  if (Fp::Ops::GeqP(r.l)) return false;
  out = r * R2();
  return true;
}

std::array<uint64_t, N> Fp::ToLimbs() const {
  Fp one;
  one.l[0] = 1;
  Fp r = *this * one;  // leaves Montgomery form
  Limbs out;
  for (int i = 0; i < N; ++i) out[i] = r.l[i];
  return out;
}

std::array<uint8_t, 48> Fp::ToBigEndian() const {
  Limbs v = ToLimbs();
  std::array<uint8_t, 48> out;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < 8; ++j) out[(N - 1 - i) * 8 + j] = uint8_t(v[i] >> (56 - 8 * j));
  }
  return out;
}

Fp Fp::Pow(Exponent e) const { return tower::Pow(*this, e); }

// By Fermat: few inversions are needed (one per affine conversion and final exponentiation).
Fp Fp::Inverse() const { return Pow(kPMinus2); }

bool Fp::Sqrt(Fp& out) const {
  Fp s = Pow(kSqrtExp);
  if (s.Square() != *this) return false;
  out = s;
  return true;
}

bool Fp::IsLexLargest() const {
  Limbs v = ToLimbs();
  for (int i = N - 1; i >= 0; --i) {
    if (v[i] != kHalfP[i]) return v[i] > kHalfP[i];
  }
  return false;
}

Fp2 Fp2::Pow(Exponent e) const { return tower::Pow(*this, e); }

// Through the norm: for a = c0 + c1*u with s = sqrt(c0^2 + c1^2), a root is x0 + x1*u with
// x0^2 = (c0 +- s)/2 and x1 = c1/(2*x0).
bool Fp2::Sqrt(Fp2& out) const {
  if (c1.IsZero()) {
    Fp s;
    if (c0.Sqrt(s)) {
      out = {s, Fp::Zero()};
      return true;
    }
    if ((-c0).Sqrt(s)) {  // (s*u)^2 = -s^2
      out = {Fp::Zero(), s};
      return true;
    }
    return false;
  }
  Fp s;
  if (!(c0.Square() + c1.Square()).Sqrt(s)) return false;
  static const Fp half = Fp::FromUint64(2).Inverse();
  Fp x0;
  if (!((c0 + s) * half).Sqrt(x0) && !((c0 - s) * half).Sqrt(x0)) return false;
  Fp2 root{x0, c1 * (x0 + x0).Inverse()};
  if (root.Square() != *this) return false;
  out = root;
  return true;
}

const std::array<Fp2, 6>& Fp2::FrobeniusGamma(int n) {
  // xi^((p^n-1)/6), raised step by step: xi^((p^n-1)/6) = (xi^((p^(n-1)-1)/6))^p * xi^((p-1)/6).
  static const auto table = [] {
    const Fp2 xi{Fp::One(), Fp::One()};
    const Fp2 base = xi.Pow(divSmall(subSmall(kP, 1), 6));
    std::array<std::array<Fp2, 6>, 4> t{};
    Fp2 g = base;
    for (int k = 1; k <= 3; ++k, g = g.Pow(kP) * base) t[k] = tower::PowersUpToFive(g);
    return t;
  }();
  return table[n];
}

}  // namespace eth::bls12_381
