#pragma once
// The BN254 tower of fields: Fp (Montgomery form on four 64-bit limbs), Fp2 = Fp[u]/(u^2+1),
// Fp6 = Fp2[v]/(v^3-xi) with xi = 9+u, Fp12 = Fp6[w]/(w^2-v). Internal to the curve code and
// its tests.

#include <cstdint>

#include "ethlib/common/uint256.h"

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
};

struct Fp6 {
  Fp2 c0, c1, c2;  // c0 + c1*v + c2*v^2

  static Fp6 Zero() { return {}; }
  static Fp6 One() { return {Fp2::One(), Fp2::Zero(), Fp2::Zero()}; }
  bool IsZero() const { return c0.IsZero() && c1.IsZero() && c2.IsZero(); }
  bool operator==(const Fp6& o) const { return c0 == o.c0 && c1 == o.c1 && c2 == o.c2; }

  friend Fp6 operator+(const Fp6& a, const Fp6& b) { return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2}; }
  friend Fp6 operator-(const Fp6& a, const Fp6& b) { return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2}; }
  Fp6 operator-() const { return {-c0, -c1, -c2}; }
  friend Fp6 operator*(const Fp6& a, const Fp6& b) {
    Fp2 v0 = a.c0 * b.c0, v1 = a.c1 * b.c1, v2 = a.c2 * b.c2;
    return {v0 + ((a.c1 + a.c2) * (b.c1 + b.c2) - v1 - v2).MulByXi(),
            (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1 + v2.MulByXi(),
            (a.c0 + a.c2) * (b.c0 + b.c2) - v0 - v2 + v1};
  }
  Fp6 MulByV() const { return {c2.MulByXi(), c0, c1}; }
  Fp6 Square() const { return *this * *this; }
  Fp6 Inverse() const {
    Fp2 a = c0.Square() - (c1 * c2).MulByXi();
    Fp2 b = c2.Square().MulByXi() - c0 * c1;
    Fp2 c = c1.Square() - c0 * c2;
    Fp2 f = c0 * a + (c2 * b + c1 * c).MulByXi();
    Fp2 fi = f.Inverse();
    return {a * fi, b * fi, c * fi};
  }
};

struct Fp12 {
  Fp6 c0, c1;  // c0 + c1*w

  static Fp12 One() { return {Fp6::One(), Fp6::Zero()}; }
  bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool IsOne() const { return *this == One(); }

  friend Fp12 operator*(const Fp12& a, const Fp12& b) {
    Fp6 v0 = a.c0 * b.c0, v1 = a.c1 * b.c1;
    return {v0 + v1.MulByV(), (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
  }
  Fp12 Square() const {
    Fp6 ab = c0 * c1;
    return {(c0 + c1) * (c0 + c1.MulByV()) - ab - ab.MulByV(), ab + ab};
  }
  Fp12 Conjugate() const { return {c0, -c1}; }
  Fp12 Inverse() const {
    Fp6 t = (c0.Square() - c1.Square().MulByV()).Inverse();
    return {c0 * t, -(c1 * t)};
  }
  Fp12 Pow(const uint256& e) const;
  // The p^n-power Frobenius map, n in 1..3.
  Fp12 Frobenius(int n) const;
};

}  // namespace eth::bn254
