#pragma once
// BN254 groups G1 (over Fp, y^2 = x^3 + 3) and G2 (the sextic twist over Fp2,
// y^2 = x^3 + 3/(9+u)), and the optimal ate pairing. Internal to the precompiles and tests.

#include <span>

#include "ethlib/crypto/bn254_field.h"
#include "ethlib/crypto/weierstrass.h"

namespace eth::bn254 {

template <typename F>
using Jacobian = ec::Jacobian<F>;
template <typename F>
using Affine = ec::Affine<F>;

using G1 = Affine<Fp>;
using G2 = Affine<Fp2>;

extern const uint256 kGroupOrder;  // r

const Fp& CurveB();    // 3
const Fp2& TwistB();   // 3/(9+u)
G1 G1Generator();
G2 G2Generator();

bool IsOnCurve(const G1& p);
bool IsOnCurve(const G2& p);
bool InSubgroup(const G2& p);  // r*p is the point at infinity

G1 Add(const G1& a, const G1& b);
G1 Mul(const G1& p, const uint256& k);
G2 Add(const G2& a, const G2& b);
G2 Mul(const G2& p, const uint256& k);
G1 Negate(const G1& p);

Fp12 MillerLoop(const G1& p, const G2& q);
Fp12 FinalExponentiation(const Fp12& f);
// True when the product of e(p_i, q_i) is one.
bool PairingCheck(std::span<const G1> ps, std::span<const G2> qs);

}  // namespace eth::bn254
