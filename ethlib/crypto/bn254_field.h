#pragma once
// The BN254 tower of fields: Fp (Montgomery form on four 64-bit limbs), Fp2 = Fp[u]/(u^2+1),
// Fp6 = Fp2[v]/(v^3-xi) with xi = 9+u, Fp12 = Fp6[w]/(w^2-v). Internal to the curve code and
// its tests.

#include <array>
#include <cstdint>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/tower.h"

namespace eth::bn254 {

struct Fp {
  uint64_t l[4]{};  // Montgomery form, fully reduced

  static const uint256 kModulus;
  static Fp Zero() { return {}; }
  static Fp One();
  // From a canonical integer; false when x is not below the modulus.
  static bool FromUint(const uint256& x, Fp& out);
  static Fp FromUint64(uint64_t x);
  uint256 ToUint() const;

  bool IsZero() const { return (l[0] | l[1] | l[2] | l[3]) == 0; }
  bool operator==(const Fp& o) const {
    return l[0] == o.l[0] && l[1] == o.l[1] && l[2] == o.l[2] && l[3] == o.l[3];
  }
  bool operator!=(const Fp& o) const { return !(*this == o); }

  friend Fp operator+(const Fp& a, const Fp& b);
  friend Fp operator-(const Fp& a, const Fp& b);
  friend Fp operator*(const Fp& a, const Fp& b);
  Fp operator-() const { return Zero() - *this; }
  Fp Square() const { return *this * *this; }
  Fp Inverse() const;  // zero maps to zero
  Fp Pow(const uint256& e) const;
};

struct Fp2 {
  Fp c0, c1;  // c0 + c1*u

  static Fp2 Zero() { return {}; }
  static Fp2 One() { return {Fp::One(), Fp::Zero()}; }
  bool IsZero() const { return c0.IsZero() && c1.IsZero(); }
  bool operator==(const Fp2& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool operator!=(const Fp2& o) const { return !(*this == o); }

  friend Fp2 operator+(const Fp2& a, const Fp2& b) { return {a.c0 + b.c0, a.c1 + b.c1}; }
  friend Fp2 operator-(const Fp2& a, const Fp2& b) { return {a.c0 - b.c0, a.c1 - b.c1}; }
  friend Fp2 operator*(const Fp2& a, const Fp2& b) {
    Fp v0 = a.c0 * b.c0, v1 = a.c1 * b.c1;
    return {v0 - v1, (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
  }
  Fp2 operator-() const { return {-c0, -c1}; }
  Fp2 Scale(const Fp& s) const { return {c0 * s, c1 * s}; }
  Fp2 Square() const {
    Fp t = c0 * c1;
    return {(c0 + c1) * (c0 - c1), t + t};
  }
  Fp2 Conjugate() const { return {c0, -c1}; }
  Fp2 MulByXi() const {  // * (9 + u)
    Fp t = c0 + c0;
    t = t + t;
    t = t + t;  // 8*c0
    Fp s = c1 + c1;
    s = s + s;
    s = s + s;  // 8*c1
    return {t + c0 - c1, s + c1 + c0};
  }
  Fp2 Inverse() const {
    Fp n = (c0.Square() + c1.Square()).Inverse();
    return {c0 * n, -(c1 * n)};
  }
  Fp2 Pow(const uint256& e) const;
  static const std::array<Fp2, 6>& FrobeniusGamma(int n);
};

using Fp6 = tower::Fp6<Fp2>;
using Fp12 = tower::Fp12<Fp2>;

}  // namespace eth::bn254
