#pragma once
// The sextic and degree-12 extensions shared by the pairing-friendly curves. Over a quadratic
// field Fp2 that provides MulByXi() (times its sextic non-residue xi) and FrobeniusGamma(n)
// (the factors xi^(k*(p^n - 1)/6) for k = 0..5, n = 1..3):
// Fp6 = Fp2[v]/(v^3 - xi) and Fp12 = Fp6[w]/(w^2 - v).

#include <array>
#include <cstdint>
#include <span>

#include "ethlib/common/uint256.h"

namespace eth::tower {

// base^e by square-and-multiply over the low `bits` bits of e (least significant limb first).
template <typename F>
F PowBits(const F& base, std::span<const uint64_t> e, size_t bits) {
  F result = F::One();
  for (size_t i = bits; i-- > 0;) {
    result = result.Square();
    if ((e[i / 64] >> (i % 64)) & 1) result = result * base;
  }
  return result;
}

template <typename F>
F Pow(const F& base, std::span<const uint64_t> e) {
  return PowBits(base, e, e.size() * 64);
}

template <typename F>
F Pow(const F& base, const uint256& e) {
  return PowBits(base, e.w, e.BitLen());
}

// g^0 .. g^5: a row of Frobenius factors from its first power.
template <typename Fp2>
std::array<Fp2, 6> PowersUpToFive(const Fp2& g) {
  std::array<Fp2, 6> out;
  Fp2 acc = Fp2::One();
  for (auto& o : out) {
    o = acc;
    acc = acc * g;
  }
  return out;
}

// The arithmetic of Fp2 = Fp[u]/(u^2 + 1), for the curve's Fp2 type Derived to derive from;
// Derived adds its MulByXi and FrobeniusGamma.
template <typename Derived, typename Fp>
struct Quadratic {
  Fp c0, c1;  // c0 + c1*u

  static Derived Zero() { return {}; }
  static Derived One() { return {Fp::One(), Fp::Zero()}; }
  bool IsZero() const { return c0.IsZero() && c1.IsZero(); }
  friend bool operator==(const Derived& a, const Derived& b) { return a.c0 == b.c0 && a.c1 == b.c1; }

  friend Derived operator+(const Derived& a, const Derived& b) { return {a.c0 + b.c0, a.c1 + b.c1}; }
  friend Derived operator-(const Derived& a, const Derived& b) { return {a.c0 - b.c0, a.c1 - b.c1}; }
  friend Derived operator*(const Derived& a, const Derived& b) {
    Fp v0 = a.c0 * b.c0, v1 = a.c1 * b.c1;
    return {v0 - v1, (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
  }
  Derived operator-() const { return {-c0, -c1}; }
  Derived Scale(const Fp& s) const { return {c0 * s, c1 * s}; }
  Derived Square() const {
    Fp t = c0 * c1;
    return {(c0 + c1) * (c0 - c1), t + t};
  }
  Derived Conjugate() const { return {c0, -c1}; }
  Derived Inverse() const {
    Fp n = (c0.Square() + c1.Square()).Inverse();
    return {c0 * n, -(c1 * n)};
  }
};

template <typename Fp2>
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

template <typename Fp2>
struct Fp12 {
  Fp6<Fp2> c0, c1;  // c0 + c1*w

  static Fp12 One() { return {Fp6<Fp2>::One(), Fp6<Fp2>::Zero()}; }
  bool operator==(const Fp12& o) const { return c0 == o.c0 && c1 == o.c1; }
  bool IsOne() const { return *this == One(); }

  friend Fp12 operator*(const Fp12& a, const Fp12& b) {
    Fp6<Fp2> v0 = a.c0 * b.c0, v1 = a.c1 * b.c1;
    return {v0 + v1.MulByV(), (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
  }
  Fp12 Square() const {
    Fp6<Fp2> ab = c0 * c1;
    return {(c0 + c1) * (c0 + c1.MulByV()) - ab - ab.MulByV(), ab + ab};
  }
  Fp12 Conjugate() const { return {c0, -c1}; }
  Fp12 Inverse() const {
    Fp6<Fp2> t = (c0.Square() - c1.Square().MulByV()).Inverse();
    return {c0 * t, -(c1 * t)};
  }
  // Raised to (p^6 - 1)(p^2 + 1), the first part of a final exponentiation; the result is
  // unitary, so inverting it is conjugating.
  Fp12 EasyPart() const {
    Fp12 f = Conjugate() * Inverse();
    return f.Frobenius(2) * f;
  }
  // The square of an element of the cyclotomic subgroup (any result of EasyPart), about three
  // times cheaper than Square (Granger and Scott). Over Fp4 = Fp2[s]/(s^2 - xi), s = w^3, the
  // element is A + B w + C w^2 with A = (c0.c0, c1.c1), B = (c1.c0, c0.c2), C = (c0.c1, c1.c2),
  // and its square is (3A^2 - 2conj(A)) + (3sC^2 + 2conj(B)) w + (3B^2 - 2conj(C)) w^2.
  Fp12 CyclotomicSquare() const {
    auto fp4Square = [](const Fp2& a, const Fp2& b, Fp2& r0, Fp2& r1) {  // (a + b s)^2
      Fp2 a2 = a.Square(), b2 = b.Square();
      r0 = b2.MulByXi() + a2;
      r1 = (a + b).Square() - a2 - b2;
    };
    auto triple = [](const Fp2& t, const Fp2& z, bool minus) {  // 3t -+ 2z
      Fp2 d = minus ? t - z : t + z;
      return d + d + t;
    };
    Fp2 a0, a1, b0, b1, cc0, cc1;  // A^2, B^2, C^2
    fp4Square(c0.c0, c1.c1, a0, a1);
    fp4Square(c1.c0, c0.c2, b0, b1);
    fp4Square(c0.c1, c1.c2, cc0, cc1);
    return {{triple(a0, c0.c0, true), triple(b0, c0.c1, true), triple(cc0, c0.c2, true)},
            {triple(cc1.MulByXi(), c1.c0, false), triple(a1, c1.c1, false), triple(b1, c1.c2, false)}};
  }
  // Pow for elements of the cyclotomic subgroup.
  Fp12 CyclotomicPow(const uint256& e) const {
    Fp12 result = One();
    for (int i = int(e.BitLen()) - 1; i >= 0; --i) {
      result = result.CyclotomicSquare();
      if ((e.w[i / 64] >> (i % 64)) & 1) result = result * *this;
    }
    return result;
  }
  Fp12 Pow(const uint256& e) const { return tower::Pow(*this, e); }
  Fp12 Pow(std::span<const uint64_t> e) const { return tower::Pow(*this, e); }
  // The p^n-power Frobenius map, n in 1..3.
  Fp12 Frobenius(int n) const {
    const std::array<Fp2, 6>& g = Fp2::FrobeniusGamma(n);
    auto f = [n](const Fp2& c) { return (n % 2) ? c.Conjugate() : c; };
    // Coefficients by power of w: c0 = (w^0, w^2, w^4), c1 = (w^1, w^3, w^5).
    return {{f(c0.c0) * g[0], f(c0.c1) * g[2], f(c0.c2) * g[4]},
            {f(c1.c0) * g[1], f(c1.c1) * g[3], f(c1.c2) * g[5]}};
  }
};

}  // namespace eth::tower
