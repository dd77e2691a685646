#pragma once
// The BN254 tower of fields: Fp (Montgomery form on four 64-bit limbs), Fp2 = Fp[u]/(u^2+1),
// Fp6 = Fp2[v]/(v^3-xi) with xi = 9+u, Fp12 = Fp6[w]/(w^2-v). Internal to the curve code and
// its tests.

#include <array>
#include <cstdint>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/montgomery.h"
#include "ethlib/crypto/tower.h"

namespace eth::bn254 {

inline constexpr std::array<uint64_t, 4> kModulusLimbs = {0x3c208c16d87cfd47ull, 0x97816a916871ca8dull,
                                                           0xb85045b68181585dull, 0x30644e72e131a029ull};

struct Fp : montgomery::Element<Fp, 4, kModulusLimbs> {
  static const uint256 kModulus;
  // From a canonical integer; false when x is not below the modulus.
  static bool FromUint(const uint256& x, Fp& out);
  uint256 ToUint() const;

  Fp Inverse() const;  // zero maps to zero
  Fp Pow(const uint256& e) const;
};

struct Fp2 : tower::Quadratic<Fp2, Fp> {
  Fp2 MulByXi() const {  // * (9 + u)
    Fp t = c0 + c0;
    t = t + t;
    t = t + t;  // 8*c0
    Fp s = c1 + c1;
    s = s + s;
    s = s + s;  // 8*c1
    return {t + c0 - c1, s + c1 + c0};
  }
  Fp2 Pow(const uint256& e) const;
  static const std::array<Fp2, 6>& FrobeniusGamma(int n);
};

using Fp6 = tower::Fp6<Fp2>;
using Fp12 = tower::Fp12<Fp2>;

}  // namespace eth::bn254
