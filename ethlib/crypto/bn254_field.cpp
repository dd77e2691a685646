#include "ethlib/crypto/bn254_field.h"

#include <array>

namespace eth::bn254 {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP[4] = {0x3c208c16d87cfd47ull, 0x97816a916871ca8dull, 0xb85045b68181585dull,
                            0x30644e72e131a029ull};

constexpr uint64_t computeInv() {  // -p^-1 mod 2^64 by Newton iteration
  uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - kP[0] * inv;
  return ~inv + 1;
}
constexpr uint64_t kInv = computeInv();

bool geqP(const uint64_t* a) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != kP[i]) return a[i] > kP[i];
  }
  return true;
}

void subP(uint64_t* a) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 d = u128(a[i]) - kP[i] - borrow;
    a[i] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
}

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
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 s = u128(a.l[i]) + b.l[i] + carry;
    r.l[i] = uint64_t(s);
    carry = uint64_t(s >> 64);
  }
  // The modulus is below 2^254, so the sum never carries out of four limbs.
  if (geqP(r.l)) subP(r.l);
  return r;
}

Fp operator-(const Fp& a, const Fp& b) {
  Fp r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 d = u128(a.l[i]) - b.l[i] - borrow;
    r.l[i] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
  if (borrow) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 s = u128(r.l[i]) + kP[i] + carry;
      r.l[i] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
  }
  return r;
}

Fp operator*(const Fp& a, const Fp& b) {
  // Montgomery multiplication, coarsely integrated operand scanning.
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      u128 s = u128(a.l[i]) * b.l[j] + t[j] + carry;
      t[j] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    u128 s = u128(t[4]) + carry;
    t[4] = uint64_t(s);
    t[5] = uint64_t(s >> 64);
    uint64_t m = t[0] * kInv;
    s = u128(m) * kP[0] + t[0];
    carry = uint64_t(s >> 64);
#pragma GCC unroll 3
    for (int j = 1; j < 4; ++j) {
      s = u128(m) * kP[j] + t[j] + carry;
      t[j - 1] = uint64_t(s);
      carry = uint64_t(s >> 64);
    }
    s = u128(t[4]) + carry;
    t[3] = uint64_t(s);
    t[4] = t[5] + uint64_t(s >> 64);
  }
  Fp r;
  for (int i = 0; i < 4; ++i) r.l[i] = t[i];
  if (t[4] || geqP(r.l)) subP(r.l);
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

Fp Fp::Pow(const uint256& e) const {
  Fp result = One();
  for (int i = int(e.BitLen()) - 1; i >= 0; --i) {
    result = result.Square();
    if ((e.w[i / 64] >> (i % 64)) & 1) result = result * *this;
  }
  return result;
}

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

Fp2 Fp2::Pow(const uint256& e) const {
  Fp2 result = One();
  for (int i = int(e.BitLen()) - 1; i >= 0; --i) {
    result = result.Square();
    if ((e.w[i / 64] >> (i % 64)) & 1) result = result * *this;
  }
  return result;
}

Fp12 Fp12::Pow(const uint256& e) const {
  Fp12 result = One();
  for (int i = int(e.BitLen()) - 1; i >= 0; --i) {
    result = result.Square();
    if ((e.w[i / 64] >> (i % 64)) & 1) result = result * *this;
  }
  return result;
}

namespace {

// gamma[n][k] = xi^(k*(p^n - 1)/6): the factor the p^n Frobenius puts on the w^k coefficient.
struct FrobeniusTable {
  Fp2 gamma[4][6];
  FrobeniusTable() {
    Fp2 xi{Fp::FromUint64(9), Fp::One()};
    const uint256 p = Fp::kModulus;
    // (p^n - 1)/6 exceeds 256 bits for n > 1; raise step by step: xi^((p^n-1)/6) =
    // (xi^((p^(n-1)-1)/6))^p * xi^((p-1)/6).
    Fp2 base = xi.Pow((p - 1) / 6);  // n = 1
    Fp2 g[4];
    g[1] = base;
    for (int n = 2; n <= 3; ++n) g[n] = g[n - 1].Pow(p) * base;
    for (int n = 1; n <= 3; ++n) {
      Fp2 acc = Fp2::One();
      for (int k = 0; k < 6; ++k) {
        gamma[n][k] = acc;
        acc = acc * g[n];
      }
    }
  }
};

const FrobeniusTable& frobenius() {
  static const FrobeniusTable t;
  return t;
}

}  // namespace

Fp12 Fp12::Frobenius(int n) const {
  const auto& g = frobenius().gamma[n];
  auto f = [n](const Fp2& c) { return (n % 2) ? c.Conjugate() : c; };
  // Coefficients by power of w: c0 = (w^0, w^2, w^4), c1 = (w^1, w^3, w^5).
  return {{f(c0.c0) * g[0], f(c0.c1) * g[2], f(c0.c2) * g[4]},
          {f(c1.c0) * g[1], f(c1.c1) * g[3], f(c1.c2) * g[5]}};
}

}  // namespace eth::bn254
