#pragma once
// BLS12-381 groups G1 (over Fp, y^2 = x^3 + 4) and G2 (the sextic twist over Fp2,
// y^2 = x^3 + 4(1+u)), their prime-order subgroup checks and the compressed point forms
// (48 bytes for G1, 96 for G2: the x coordinate big-endian, G2's imaginary part first, with
// flags in the top three bits: compressed, infinity, and y the larger of {y, -y}).
// Internal to the KZG check and tests.

#include <array>

#include "ethlib/common/error.h"
#include "ethlib/common/uint256.h"
#include "ethlib/crypto/bls12_381_field.h"
#include "ethlib/crypto/weierstrass.h"

namespace eth::bls12_381 {

using G1 = ec::Affine<Fp>;
using G2 = ec::Affine<Fp2>;

// The order r of both groups: 0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001.
inline constexpr uint256 kGroupOrder{0xffffffff00000001ull, 0x53bda402fffe5bfeull, 0x3339d80809a1d805ull,
                                     0x73eda753299d7d48ull};

const Fp& CurveB();   // 4
const Fp2& TwistB();  // 4(1+u)
G1 G1Generator();
G2 G2Generator();

bool IsOnCurve(const G1& p);
bool IsOnCurve(const G2& p);
bool InSubgroup(const G1& p);  // r*p is the point at infinity
bool InSubgroup(const G2& p);

G1 Add(const G1& a, const G1& b);
G1 Mul(const G1& p, const uint256& k);
G2 Add(const G2& a, const G2& b);
G2 Mul(const G2& p, const uint256& k);

// The point a compressed form names, on its curve; subgroup membership is left to the caller.
// Errors name the fault: a wrong length, missing compression flag, malformed infinity, a
// coordinate not below the modulus, or an x with no point above it.
Result<G1> DecompressG1(BytesView in);
Result<G2> DecompressG2(BytesView in);
std::array<uint8_t, 48> Compress(const G1& p);
std::array<uint8_t, 96> Compress(const G2& p);

}  // namespace eth::bls12_381
