#pragma once
// The BLS12-381 tower of fields: Fp (Montgomery form on six 64-bit limbs), Fp2 = Fp[u]/(u^2+1),
// Fp6 = Fp2[v]/(v^3-xi) with xi = 1+u, Fp12 = Fp6[w]/(w^2-v). Internal to the curve code and
// its tests. Inputs here are public, so nothing aims at constant time.

#include <array>
#include <cstdint>
#include <span>

#include "ethlib/common/bytes.h"
#include "ethlib/crypto/tower.h"

namespace eth::bls12_381 {

// An exponent of any size, least significant limb first.
using Exponent = std::span<const uint64_t>;

struct Fp {
  static constexpr int kLimbs = 6;
  uint64_t l[kLimbs]{};  // Montgomery form, fully reduced

  static Fp Zero() { return {}; }
  static Fp One();
  // From 48 big-endian bytes; false when the value is not below the modulus.
  static bool FromBigEndian(BytesView be48, Fp& out);
  static Fp FromUint64(uint64_t x);
  // The canonical value in 48 big-endian bytes.
  std::array<uint8_t, 48> ToBigEndian() const;
  // The canonical value, least significant limb first.
  std::array<uint64_t, kLimbs> ToLimbs() const;

  bool IsZero() const { return (l[0] | l[1] | l[2] | l[3] | l[4] | l[5]) == 0; }
  bool operator==(const Fp& o) const {
    for (int i = 0; i < kLimbs; ++i) {
      if (l[i] != o.l[i]) return false;
    }
    return true;
  }
  bool operator!=(const Fp& o) const { return !(*this == o); }

  friend Fp operator+(const Fp& a, const Fp& b);
  friend Fp operator-(const Fp& a, const Fp& b);
  friend Fp operator*(const Fp& a, const Fp& b);
  Fp operator-() const { return Zero() - *this; }
  Fp Square() const { return *this * *this; }
  Fp Inverse() const;  // zero maps to zero
  Fp Pow(Exponent e) const;
  // A square root when one exists (either of the two).
  bool Sqrt(Fp& out) const;
  // True when the canonical value exceeds (p-1)/2: the larger of a pair {y, -y}.
  bool IsLexLargest() const;
};

// The modulus p, least significant limb first.
Exponent Modulus();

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
  Fp2 MulByXi() const { return {c0 - c1, c0 + c1}; }  // * (1 + u)
  Fp2 Inverse() const {
    Fp n = (c0.Square() + c1.Square()).Inverse();
    return {c0 * n, -(c1 * n)};
  }
  Fp2 Pow(Exponent e) const;
  bool Sqrt(Fp2& out) const;
  // Ordered by c1, then c0 when c1 is zero.
  bool IsLexLargest() const { return c1.IsZero() ? c0.IsLexLargest() : c1.IsLexLargest(); }
  static const std::array<Fp2, 6>& FrobeniusGamma(int n);
};

using Fp6 = tower::Fp6<Fp2>;
using Fp12 = tower::Fp12<Fp2>;

}  // namespace eth::bls12_381
