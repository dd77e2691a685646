#pragma once
// The optimal ate pairing on BLS12-381 and the product-of-pairings check. Internal to the KZG
// check and tests.

#include <span>

#include "ethlib/crypto/bls12_381_curve.h"

namespace eth::bls12_381 {

// The curve parameter is -kX.
inline constexpr uint64_t kX = 0xd201000000010000ull;

Fp12 MillerLoop(const G1& p, const G2& q);
// Raises to (p^12 - 1)/r times 3: the factor 3 is prime to r, so it keeps the pairing
// bilinear and non-degenerate and changes no product-equals-one answer.
Fp12 FinalExponentiation(const Fp12& f);
// True when the product of e(p_i, q_i) is one. Points must be in their subgroups.
bool PairingCheck(std::span<const G1> ps, std::span<const G2> qs);

}  // namespace eth::bls12_381
