#pragma once
// The BLS12-381 tower of fields: Fp (Montgomery form on six 64-bit limbs), Fp2 = Fp[u]/(u^2+1),
// Fp6 = Fp2[v]/(v^3-xi) with xi = 1+u, Fp12 = Fp6[w]/(w^2-v). Internal to the curve code and
// its tests. Inputs here are public, so nothing aims at constant time.

#include <array>
#include <cstdint>
#include <span>

#include "ethlib/common/bytes.h"
#include "ethlib/crypto/montgomery.h"
#include "ethlib/crypto/tower.h"

namespace eth::bls12_381 {

// An exponent of any size, least significant limb first.
using Exponent = std::span<const uint64_t>;

// The modulus p, least significant limb first.
inline constexpr std::array<uint64_t, 6> kModulusLimbs = {
    0xb9feffffffffaaabull, 0x1eabfffeb153ffffull, 0x6730d2a0f6b0f624ull,
    0x64774b84f38512bfull, 0x4b1ba7b6434bacd7ull, 0x1a0111ea397fe69aull};

struct Fp : montgomery::Element<Fp, 6, kModulusLimbs> {
  static constexpr int kLimbs = 6;

  // From 48 big-endian bytes; false when the value is not below the modulus.
  static bool FromBigEndian(BytesView be48, Fp& out);
  // The canonical value in 48 big-endian bytes.
  std::array<uint8_t, 48> ToBigEndian() const;
  // The canonical value, least significant limb first.
  std::array<uint64_t, kLimbs> ToLimbs() const;

  Fp Inverse() const;  // zero maps to zero
  Fp Pow(Exponent e) const;
  // A square root when one exists (either of the two).
  bool Sqrt(Fp& out) const;
  // True when the canonical value exceeds (p-1)/2: the larger of a pair {y, -y}.
  bool IsLexLargest() const;
};

inline Exponent Modulus() { return kModulusLimbs; }

struct Fp2 : tower::Quadratic<Fp2, Fp> {
  Fp2 MulByXi() const { return {c0 - c1, c0 + c1}; }  // * (1 + u)
  Fp2 Pow(Exponent e) const;
  bool Sqrt(Fp2& out) const;
  // Ordered by c1, then c0 when c1 is zero.
  bool IsLexLargest() const { return c1.IsZero() ? c0.IsLexLargest() : c1.IsLexLargest(); }
  static const std::array<Fp2, 6>& FrobeniusGamma(int n);
};

using Fp6 = tower::Fp6<Fp2>;
using Fp12 = tower::Fp12<Fp2>;

}  // namespace eth::bls12_381
