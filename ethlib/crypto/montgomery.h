#pragma once
// Arithmetic modulo an odd prime P of N 64-bit limbs (least significant first) in Montgomery
// form, R = 2^(64N), for the base fields of the pairing curves. P must leave the top bit of its
// last limb clear, so that a sum of two reduced values never carries out of N limbs.

#include <array>
#include <cstddef>
#include <cstdint>

namespace eth::montgomery {

template <size_t N, const std::array<uint64_t, N>& P>
struct Field {
  using u128 = unsigned __int128;
  static_assert(P[N - 1] >> 63 == 0, "the modulus needs a spare top bit");

  static constexpr uint64_t negInverse() {  // -P^-1 mod 2^64 by Newton iteration
    uint64_t inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - P[0] * inv;
    return ~inv + 1;
  }
  static constexpr uint64_t kInv = negInverse();

  static bool GeqP(const uint64_t* a) {
    for (size_t i = N; i-- > 0;) {
      if (a[i] != P[i]) return a[i] > P[i];
    }
    return true;
  }

  static void SubP(uint64_t* a) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < N; ++i) {
      u128 d = u128(a[i]) - P[i] - borrow;
      a[i] = uint64_t(d);
      borrow = uint64_t(d >> 64) & 1;
    }
  }

  static void Add(const uint64_t* a, const uint64_t* b, uint64_t* r) {
    uint64_t carry = 0;
    for (size_t i = 0; i < N; ++i) {
      u128 s = u128(a[i]) + b[i] + carry;
      r[i] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    if (GeqP(r)) SubP(r);
  }

  static void Sub(const uint64_t* a, const uint64_t* b, uint64_t* r) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < N; ++i) {
      u128 d = u128(a[i]) - b[i] - borrow;
      r[i] = uint64_t(d);
      borrow = uint64_t(d >> 64) & 1;
    }
    if (borrow) {
      uint64_t carry = 0;
      for (size_t i = 0; i < N; ++i) {
        u128 s = u128(r[i]) + P[i] + carry;
        r[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
      }
    }
  }

  // a*b/R mod P: coarsely integrated operand scanning.
  static void Mul(const uint64_t* a, const uint64_t* b, uint64_t* r) {
    uint64_t t[N + 2] = {};
#pragma GCC unroll 6
    for (size_t i = 0; i < N; ++i) {
      uint64_t carry = 0;
#pragma GCC unroll 6
      for (size_t j = 0; j < N; ++j) {
        u128 s = u128(a[i]) * b[j] + t[j] + carry;
        t[j] = uint64_t(s);
        carry = uint64_t(s >> 64);
      }
      u128 s = u128(t[N]) + carry;
      t[N] = uint64_t(s);
      t[N + 1] = uint64_t(s >> 64);
      uint64_t m = t[0] * kInv;
      s = u128(m) * P[0] + t[0];
      carry = uint64_t(s >> 64);
#pragma GCC unroll 6
      for (size_t j = 1; j < N; ++j) {
        s = u128(m) * P[j] + t[j] + carry;
        t[j - 1] = uint64_t(s);
        carry = uint64_t(s >> 64);
      }
      s = u128(t[N]) + carry;
      t[N - 1] = uint64_t(s);
      t[N] = t[N + 1] + uint64_t(s >> 64);
    }
    for (size_t i = 0; i < N; ++i) r[i] = t[i];
    if (t[N] || GeqP(r)) SubP(r);
  }
};

// The storage and arithmetic of an element of that field, for the field type Derived to
// derive from (so the operators are inline wherever the field is used).
template <typename Derived, size_t N, const std::array<uint64_t, N>& P>
struct Element {
  using Ops = Field<N, P>;
  uint64_t l[N]{};  // Montgomery form, fully reduced

  static Derived Zero() { return {}; }
  // R^2 mod P, which takes plain residues into Montgomery form.
  static const Derived& R2() {
    static const Derived v = [] {
      Derived x;
      x.l[0] = 1;  // the plain residue 1, doubled 2 * 64 * N times
      for (size_t i = 0; i < 2 * 64 * N; ++i) x = x + x;
      return x;
    }();
    return v;
  }
  static Derived FromUint64(uint64_t x) {
    Derived r;
    r.l[0] = x;
    return r * R2();
  }
  static Derived One() {
    static const Derived one = FromUint64(1);
    return one;
  }
  bool IsZero() const {
    uint64_t acc = 0;
    for (size_t i = 0; i < N; ++i) acc |= l[i];
    return acc == 0;
  }
  friend bool operator==(const Derived& a, const Derived& b) {
    for (size_t i = 0; i < N; ++i) {
      if (a.l[i] != b.l[i]) return false;
    }
    return true;
  }
  friend Derived operator+(const Derived& a, const Derived& b) {
    Derived r;
    Ops::Add(a.l, b.l, r.l);
    return r;
  }
  friend Derived operator-(const Derived& a, const Derived& b) {
    Derived r;
    Ops::Sub(a.l, b.l, r.l);
    return r;
  }
  friend Derived operator*(const Derived& a, const Derived& b) {
    Derived r;
    Ops::Mul(a.l, b.l, r.l);
    return r;
  }
  Derived operator-() const { return Zero() - self(); }
  Derived Square() const { return self() * self(); }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace eth::montgomery
