/*
 * Checks the BN254 field tower, the curve groups and the pairing, then the precompile functions
 * that wrap them in a byte layout. The arithmetic is tested mainly by identities and by slower
 * equivalent routes, with cpp_int as the independent integer type. The precompile tests build
 * their inputs as hex strings of 32-byte words and look at both the output bytes and the success
 * or error result.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/alt_bn128.h"
#include "ethlib/crypto/bn254_curve.h"

namespace eth::bn254 {
namespace {

using boost::multiprecision::cpp_int;

cpp_int big(const uint256& v) {
  cpp_int r;
  for (int i = 3; i >= 0; --i) r = (r << 64) | v.w[i];
  return r;
}

Fp12 sample() {
  Fp12 f;
  Fp2* c[6] = {&f.c0.c0, &f.c0.c1, &f.c0.c2, &f.c1.c0, &f.c1.c1, &f.c1.c2};
  for (int i = 0; i < 6; ++i) *c[i] = {Fp::FromUint64(11 * i + 3), Fp::FromUint64(7 * i + 5)};
  return f;
}

TEST(Bn254Field, InversesAndFrobenius) {
  Fp a = Fp::FromUint64(123456789);
  EXPECT_EQ(a * a.Inverse(), Fp::One());
  EXPECT_EQ((-a + a), Fp::Zero());
  // ToUint has to leave Montgomery form, so this would fail if the stored limbs were returned as
  // they are.
  EXPECT_EQ(a.ToUint(), uint256(123456789));
  Fp12 f = sample();
  EXPECT_TRUE((f * f.Inverse()).IsOne());
  // The Frobenius map is raising to p.
  EXPECT_EQ(f.Frobenius(1), f.Pow(Fp::kModulus));
  // Each power reads its own row of the gamma table, and rows 2 and 3 are built from row 1;
  // composing maps checks those rows.
  EXPECT_EQ(f.Frobenius(2), f.Frobenius(1).Frobenius(1));
  EXPECT_EQ(f.Frobenius(3), f.Frobenius(2).Frobenius(1));
}

TEST(Bn254Field, CyclotomicSquaring) {
  Fp12 g = sample().EasyPart();
  EXPECT_EQ(g.CyclotomicSquare(), g.Square());
  // The literal is the curve parameter, repeated here because the pairing code keeps its constant
  // file-local.
  EXPECT_EQ(g.CyclotomicPow(4965661367192848881ull), g.Pow(uint256(4965661367192848881ull)));
}

TEST(Bn254Field, HardExponentDecomposition) {
  // The final exponentiation's hard part relies on this identity in the curve parameter.
  cpp_int x("4965661367192848881"), p = big(Fp::kModulus), r = big(kGroupOrder);
  cpp_int l3 = 1, l2 = 6 * x * x + 1, l1 = -36 * x * x * x - 18 * x * x - 12 * x + 1,
          l0 = -36 * x * x * x - 30 * x * x - 18 * x - 2;
  cpp_int hard = (p * p * p * p - p * p + 1);
  ASSERT_EQ(hard % r, 0);
  // l0 and l1 are negative, so signed integers are needed here; FinalExponentiation gets those
  // signs by conjugating.
  EXPECT_EQ(l0 + l1 * p + l2 * p * p + l3 * p * p * p, hard / r);
}

TEST(Bn254Curve, GeneratorsAndOrder) {
  EXPECT_TRUE(IsOnCurve(G1Generator()));
  EXPECT_TRUE(IsOnCurve(G2Generator()));
  EXPECT_TRUE(Mul(G1Generator(), kGroupOrder).infinity);
  EXPECT_TRUE(InSubgroup(G2Generator()));
  G1 two = Add(G1Generator(), G1Generator());
  // By hand, doubling (1, 2) has slope 3/4, so x = 9/16 - 2 = -23/16 and y = -11/64, both mod p.
  EXPECT_EQ(two.x.ToUint().ToHex(), "0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3");
  EXPECT_EQ(two.y.ToUint().ToHex(), "0x15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4");
  EXPECT_TRUE(Add(G1Generator(), Negate(G1Generator())).infinity);
}

TEST(Bn254Pairing, Bilinearity) {
  G1 p = G1Generator();
  G2 q = G2Generator();
  Fp12 e = FinalExponentiation(MillerLoop(p, q));
  EXPECT_FALSE(e.IsOne());
  EXPECT_TRUE(e.Pow(kGroupOrder).IsOne());
  uint256 a = 1234567, b = 7654321;
  Fp12 eab = FinalExponentiation(MillerLoop(Mul(p, a), Mul(q, b)));
  EXPECT_EQ(eab, e.Pow(a * b));
  // The second pair contributes e^(-ab), cancelling the e^(ab) of the first.
  std::vector<G1> ps{Mul(p, a), Negate(Mul(p, a * b))};
  std::vector<G2> qs{Mul(q, b), q};
  EXPECT_TRUE(PairingCheck(ps, qs));
  qs[1] = Mul(q, 2);
  EXPECT_FALSE(PairingCheck(ps, qs));
}

// Dereferences the parse result at once, so s must be valid hex.
Bytes hex(const std::string& s) { return *FromHex(s); }

// One 32-byte big-endian word as 64 digits without a prefix, so words can be joined by plain
// string concatenation.
std::string word(const uint256& v) { return Hex(v.ToBigEndian()); }

TEST(Bn256Precompiles, LayoutAndErrors) {
  const std::string g1 = word(1) + word(2);
  auto sum = Bn256Add(hex(g1 + g1));
  ASSERT_TRUE(sum);
  auto twice = Bn256ScalarMul(hex(g1 + word(2)));
  ASSERT_TRUE(twice);
  EXPECT_EQ(*sum, *twice);
  // Short input is zero-padded: infinity + infinity.
  EXPECT_EQ(*Bn256Add(Bytes{}), Bytes(64, 0));
  // Off-curve point and out-of-range coordinate are errors.
  EXPECT_FALSE(Bn256Add(hex(word(1) + word(3))));
  EXPECT_FALSE(Bn256ScalarMul(hex(word(Fp::kModulus) + word(2) + word(1))));
  // Pairing: empty input is a success; bad length is an error.
  auto empty = Bn256Pairing(Bytes{});
  ASSERT_TRUE(empty);
  // The answer is a 32-byte big-endian word, so its truth value sits in the last byte.
  EXPECT_EQ((*empty)[31], 1);
  // One byte short of a 192-byte pair, which is 64 bytes for G1 and 128 for G2.
  EXPECT_FALSE(Bn256Pairing(Bytes(191, 0)));
  // e(G1, G2) * e(-G1, G2) == 1, in the byte layout (G2 imaginary part first).
  G2 q = G2Generator();
  std::string g2 = word(q.x.c1.ToUint()) + word(q.x.c0.ToUint()) + word(q.y.c1.ToUint()) +
                   word(q.y.c0.ToUint());
  G1 neg = Negate(G1Generator());
  std::string ng1 = word(neg.x.ToUint()) + word(neg.y.ToUint());
  auto ok = Bn256Pairing(hex(g1 + g2 + ng1 + g2));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[31], 1);
  // The product is now e(G1, G2)^2, not one since the order is odd. A false pairing is still a
  // successful call that returns 0.
  auto no = Bn256Pairing(hex(g1 + g2 + g1 + g2));
  ASSERT_TRUE(no);
  EXPECT_EQ((*no)[31], 0);
  // A twist point swapped into the wrong coordinate order is off the curve.
  std::string swapped = word(q.x.c0.ToUint()) + word(q.x.c1.ToUint()) + word(q.y.c0.ToUint()) +
                        word(q.y.c1.ToUint());
  EXPECT_FALSE(Bn256Pairing(hex(g1 + swapped)));
}

}  // namespace
}  // namespace eth::bn254

namespace eth::bn254 {
namespace {

TEST(Bn254Field, InverseAgreesWithFermat) {
  Fp a = Fp::FromUint64(3);
  for (int i = 0; i < 200; ++i) {
    // Squaring soon spreads the values over the whole field: 3, 9, 82, 6726, and past the modulus
    // after about eight rounds.
    a = a * a + Fp::FromUint64(i);
    // Raising to p - 2 inverts by Fermat's little theorem and shares no steps with the binary
    // Euclid loop in Inverse.
    ASSERT_EQ(a.Inverse(), a.Pow(Fp::kModulus - 2));
  }
  EXPECT_EQ((-Fp::One()).Inverse(), -Fp::One());
  // Zero needs the early return in Inverse: the loop there would halve it forever without reaching
  // an odd value.
  EXPECT_TRUE(Fp::Zero().Inverse().IsZero());
}

}  // namespace
}  // namespace eth::bn254
