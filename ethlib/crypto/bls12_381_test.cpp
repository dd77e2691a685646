/*
 * Checks the field tower, the two curve groups, the compressed point forms and the pairing, from
 * the bottom layer up. Most checks compare a fast route with a slower one, or test an algebraic
 * identity, so few constants are needed. Boost's cpp_int supplies integer arithmetic that is
 * independent of the library's own limbs. The tests share helpers but no mutable state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/bls12_381_pairing.h"

namespace eth::bls12_381 {
namespace {

using boost::multiprecision::cpp_int;

// Folds limbs in from the most significant down. The i-- > 0 form lets the unsigned index stop
// after limb 0, and an empty span gives zero.
cpp_int big(Exponent limbs) {
  cpp_int r;
  for (size_t i = limbs.size(); i-- > 0;) r = (r << 64) | limbs[i];
  return r;
}

// Gives the six Fp2 coefficients different nonzero values, from 3 + 5u at i = 0 to 58 + 40u at i =
// 5, so a swapped or dropped coefficient changes the result.
Fp12 sample() {
  Fp12 f;
  Fp2* c[6] = {&f.c0.c0, &f.c0.c1, &f.c0.c2, &f.c1.c0, &f.c1.c1, &f.c1.c2};
  for (int i = 0; i < 6; ++i) *c[i] = {Fp::FromUint64(11 * i + 3), Fp::FromUint64(7 * i + 5)};
  return f;
}

TEST(Bls12381Field, ArithmeticAndFrobenius) {
  Fp a = Fp::FromUint64(123456789);
  EXPECT_EQ(a * a.Inverse(), Fp::One());
  EXPECT_EQ(-a + a, Fp::Zero());
  EXPECT_TRUE(Fp::Zero().Inverse().IsZero());
  auto be = a.ToBigEndian();
  Fp back;
  ASSERT_TRUE(Fp::FromBigEndian(be, back));
  EXPECT_EQ(back, a);
  // The last byte is the least significant: 123456789 is 0x075bcd15, so 0x15 is expected.
  EXPECT_EQ(be[47], 123456789 & 0xff);
  Fp2 b{Fp::FromUint64(5), Fp::FromUint64(7)};
  EXPECT_EQ(b * b.Inverse(), Fp2::One());
  Fp12 f = sample();
  EXPECT_TRUE((f * f.Inverse()).IsOne());
  EXPECT_EQ(f.Square(), f * f);
  // The Frobenius map is raising to p.
  EXPECT_EQ(f.Frobenius(1), f.Pow(Modulus()));
  // Powers 2 and 3 are tied by composition to power 1, which was just checked against plain
  // exponentiation.
  EXPECT_EQ(f.Frobenius(2), f.Frobenius(1).Frobenius(1));
  EXPECT_EQ(f.Frobenius(3), f.Frobenius(2).Frobenius(1));
}

TEST(Bls12381Field, CyclotomicSquaring) {
  // The cyclotomic shortcuts hold only in the cyclotomic subgroup. EasyPart maps the sample into
  // it; the raw sample would not do.
  Fp12 g = sample().EasyPart();
  EXPECT_EQ(g.CyclotomicSquare(), g.Square());
  EXPECT_EQ(g.CyclotomicPow(kX), g.Pow(uint256(kX)));
  // The pairing code uses the conjugate as a cheap inverse, for instance to handle the negative
  // curve parameter, and that rests on this property.
  EXPECT_TRUE((g * g.Conjugate()).IsOne());  // unitary
}

TEST(Bls12381Field, ModulusRejectedAndSquareRoots) {
  // p itself, and the all-ones 48 bytes, are not canonical.
  Bytes p(48);
  cpp_int v = big(Modulus());
  // Peels off low bytes and fills from the end, which gives big-endian order and uses up v.
  for (int i = 47; i >= 0; --i, v >>= 8) p[i] = uint8_t(v & 0xff);
  Fp out;
  EXPECT_FALSE(Fp::FromBigEndian(p, out));
  EXPECT_FALSE(Fp::FromBigEndian(Bytes(48, 0xff), out));
  // The modulus ends in 0xab, so this gives 0xaa with no borrow into the next byte.
  p[47] -= 1;  // p - 1
  ASSERT_TRUE(Fp::FromBigEndian(p, out));
  EXPECT_EQ(out, -Fp::One());
  // Square roots: of squares they exist and square back; -1 has none in Fp (p = 3 mod 4).
  for (uint64_t i = 2; i < 40; ++i) {
    Fp x = Fp::FromUint64(i * i * 977 + i), r;
    ASSERT_TRUE(x.Square().Sqrt(r));
    // Sqrt may return either root, so the squares are compared and not r with x.
    EXPECT_EQ(r.Square(), x.Square());
    Fp2 y{x, Fp::FromUint64(i)}, s;
    ASSERT_TRUE(y.Square().Sqrt(s));
    EXPECT_EQ(s.Square(), y.Square());
    Fp2 real{x, Fp::Zero()};  // roots of pure reals and pure imaginaries take the short paths
    ASSERT_TRUE(real.Square().Sqrt(s));
    EXPECT_EQ(s.Square(), real.Square());
    Fp2 imag{Fp::Zero(), x};
    // (xu)^2 is -x^2, a real value with no root in Fp, so its root has to come out purely
    // imaginary.
    ASSERT_TRUE(imag.Square().Sqrt(s));
    EXPECT_EQ(s.Square(), imag.Square());
  }
  EXPECT_FALSE((-Fp::One()).Sqrt(out));
  // Exactly one of y, -y is the larger.
  Fp y = Fp::FromUint64(99);
  // Needs a nonzero y: p is odd, so y and p - y fall on opposite sides of (p-1)/2, whereas zero is
  // its own negative.
  EXPECT_NE(y.IsLexLargest(), (-y).IsLexLargest());
}

TEST(Bls12381Field, HardExponentDecomposition) {
  // The final exponentiation's hard part relies on this identity in the curve parameter.
  cpp_int x = -cpp_int(kX), p = big(Modulus());
  cpp_int r("0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  // Limb 3 is the most significant. This ties the library's constant to the literal before r is
  // used below.
  EXPECT_EQ(cpp_int(kGroupOrder.w[3]) << 192 | cpp_int(kGroupOrder.w[2]) << 128 |
                cpp_int(kGroupOrder.w[1]) << 64 | kGroupOrder.w[0],
            r);
  EXPECT_EQ(r, x * x * x * x - x * x + 1);
  EXPECT_EQ(p, (x - 1) * (x - 1) * r / 3 + x);
  cpp_int hard = p * p * p * p - p * p + 1;
  // Divisibility is asserted first because cpp_int division truncates; only then is hard / r below
  // exact.
  ASSERT_EQ(hard % r, 0);
  // The right side has the same factors, in the same order, as the steps of FinalExponentiation,
  // including its extra factor 3.
  EXPECT_EQ(3 * (hard / r), (x - 1) * (x - 1) * (x + p) * (x * x + p * p - 1) + 3);
}

TEST(Bls12381Curve, GeneratorsAndSubgroups) {
  EXPECT_TRUE(IsOnCurve(G1Generator()));
  EXPECT_TRUE(IsOnCurve(G2Generator()));
  EXPECT_TRUE(InSubgroup(G1Generator()));
  EXPECT_TRUE(InSubgroup(G2Generator()));
  // (r-1)G equals -G, a finite point.
  EXPECT_FALSE(Mul(G1Generator(), kGroupOrder - 1).infinity);
  EXPECT_TRUE(Add(G1Generator(), ec::Negate(G1Generator())).infinity);
  // Adding a point to itself has no chord slope, so Add must treat it as a doubling.
  EXPECT_EQ(Add(G2Generator(), G2Generator()).x, Mul(G2Generator(), 2).x);
  // (0, 2) lies on the curve but, the cofactor of G1 being large, outside the subgroup.
  G1 stray{Fp::Zero(), Fp::FromUint64(2), false};
  // At x = 0 the curve equation leaves y^2 = 4, so y = 2 fits and y = 3, with square 9, does not.
  EXPECT_TRUE(IsOnCurve(stray));
  EXPECT_FALSE(InSubgroup(stray));
  EXPECT_FALSE(IsOnCurve(G1{Fp::Zero(), Fp::FromUint64(3), false}));
}

// The windowed multiplication against plain double-and-add, over scalars with every window
// value, zero windows, the full width and the group order.
template <typename F>
void expectMulMatchesDoubleAndAdd(const ec::Affine<F>& p) {
  const uint256 scalars[] = {0, 1, 2, 15, 16, 17, 0x10000f, kGroupOrder, kGroupOrder - 1, uint256::Max(),
                             *uint256::FromString("0x0123456789abcdeffedcba987654321000f0e0d0c0b0a0908070605040302010")};
  for (const uint256& k : scalars) {
    SCOPED_TRACE(k.ToHex());
    auto ref = ec::Jacobian<F>::Infinity();
    // Scans from the top bit down: for k = 2, infinity is doubled and p added, then p is doubled.
    // For k = 0 the loop is skipped and ref stays at infinity.
    for (int i = int(k.BitLen()) - 1; i >= 0; --i) {
      ref = ec::Double(ref);
      if ((k.w[i / 64] >> (i % 64)) & 1) ref = ec::Add(ref, ec::ToJacobian(p));
    }
    // One point has many Jacobian representations, so both results are made affine before
    // comparison.
    auto got = ec::ToAffine(ec::Mul(ec::ToJacobian(p), k)), want = ec::ToAffine(ref);
    EXPECT_EQ(got.infinity, want.infinity);
    if (!want.infinity) {
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
    }
  }
}

TEST(Bls12381Curve, ScalarMultiplication) {
  expectMulMatchesDoubleAndAdd(G1Generator());
  expectMulMatchesDoubleAndAdd(G2Generator());
  // This point has order 3: its double is (0, -2), its negative. The running sums therefore keep
  // meeting infinity and opposite points, and the group order, being 1 mod 3, returns the point
  // itself.
  expectMulMatchesDoubleAndAdd(G1{Fp::Zero(), Fp::FromUint64(2), false});  // outside the subgroup
}

TEST(Bls12381Curve, CompressedForms) {
  // The generators' compressed forms, as the KZG setup lists them.
  EXPECT_EQ(Hex(Compress(G1Generator())),
            "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb");
  EXPECT_EQ(Hex(Compress(G2Generator())),
            "93e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e"
            "024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8");
  for (uint64_t k : {1ull, 2ull, 3ull, 1000003ull, 0xfedcba9876543210ull}) {
    SCOPED_TRACE(k);
    G1 p = Mul(G1Generator(), k), np = ec::Negate(p);
    // p and -p share x, so only the sign flag tells their encodings apart; comparing y shows that
    // it survives the round trip.
    for (const G1& q : {p, np}) {
      auto back = DecompressG1(Compress(q));
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->x, q.x);
      EXPECT_EQ(back->y, q.y);
    }
    G2 g = Mul(G2Generator(), k), ng = ec::Negate(g);
    for (const G2& q : {g, ng}) {
      auto back = DecompressG2(Compress(q));
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_EQ(back->x, q.x);
      EXPECT_EQ(back->y, q.y);
    }
  }
  auto inf1 = DecompressG1(Compress(G1{}));
  ASSERT_TRUE(inf1);
  EXPECT_TRUE(inf1->infinity);
  auto inf2 = DecompressG2(Compress(G2{}));
  ASSERT_TRUE(inf2);
  EXPECT_TRUE(inf2->infinity);
}

TEST(Bls12381Curve, MalformedCompressedForms) {
  auto g = Compress(G1Generator());
  struct Case {
    std::string name;
    Bytes in;
  };
  // Each bad input changes a few bits or the length, so that one rule is broken. Clearing the top
  // bit here turns 0x97 into 0x17.
  Bytes noFlag(g.begin(), g.end());
  noFlag[0] &= 0x7f;
  Bytes infWithBits(48, 0);
  // 0xc0 sets the compression and infinity flags, after which the remaining bits must be zero.
  infWithBits[0] = 0xc0;
  infWithBits[47] = 1;
  Bytes infWithSign(48, 0);
  infWithSign[0] = 0xe0;
  Bytes bigX(48, 0xff);
  bigX[0] = 0x9f;  // flags 100, then all ones: above the modulus
  Bytes offCurve(48, 0);
  offCurve[0] = 0x80;
  offCurve[47] = 3;  // x = 3: 31 is not a square mod p
  const Case cases[] = {{"short", Bytes(g.begin(), g.end() - 1)},
                        {"long", Bytes(49, 0x80)},
                        {"no compression flag", noFlag},
                        {"infinity with bits", infWithBits},
                        {"infinity with sign", infWithSign},
                        {"x above modulus", bigX},
                        {"no point above x", offCurve}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecompressG1(c.in));
  }
  Fp none;
  // Confirms the premise of the last case: 27 + 4 = 31 has no square root, so decompression has no
  // y to find.
  EXPECT_FALSE((Fp::FromUint64(27) + CurveB()).Sqrt(none));
  auto g2 = Compress(G2Generator());
  Bytes g2NoFlag(g2.begin(), g2.end());
  g2NoFlag[0] &= 0x7f;
  EXPECT_FALSE(DecompressG2(g2NoFlag));
  // 48 bytes is the length of a G1 encoding, half of what G2 needs.
  EXPECT_FALSE(DecompressG2(Bytes(g2.begin(), g2.begin() + 48)));
  Bytes g2BigRe(g2.begin(), g2.end());
  // The flags sit in byte 0, so overwriting the second half leaves them and the imaginary part
  // intact.
  std::fill(g2BigRe.begin() + 48, g2BigRe.end(), 0xff);  // real part above the modulus
  EXPECT_FALSE(DecompressG2(g2BigRe));
}

TEST(Bls12381Pairing, Bilinearity) {
  G1 p = G1Generator();
  G2 q = G2Generator();
  Fp12 e = FinalExponentiation(MillerLoop(p, q));
  EXPECT_FALSE(e.IsOne());
  // A pairing value lies in the subgroup of order r, so raising it to r gives one.
  EXPECT_TRUE(e.Pow(kGroupOrder.w).IsOne());
  uint256 a = 1234567, b = 7654321;
  // The product is about 9.4e12, far below r, so nothing wraps or reduces.
  uint256 ab = a * b;
  EXPECT_EQ(FinalExponentiation(MillerLoop(Mul(p, a), Mul(q, b))), e.Pow(ab.w));
  EXPECT_EQ(FinalExponentiation(MillerLoop(Mul(p, ab), q)), FinalExponentiation(MillerLoop(p, Mul(q, ab))));
  // The two exponents cancel: e(aP, bQ) * e(-abP, Q) = e^(ab - ab) = 1.
  std::vector<G1> ps{Mul(p, a), ec::Negate(Mul(p, ab))};
  std::vector<G2> qs{Mul(q, b), q};
  EXPECT_TRUE(PairingCheck(ps, qs));
  // Doubling the second G2 point leaves e^(ab - 2ab) = e^(-ab), which is not one because r does
  // not divide ab.
  qs[1] = Mul(q, 2);
  EXPECT_FALSE(PairingCheck(ps, qs));
  // Pairs with the point at infinity contribute one.
  EXPECT_TRUE(PairingCheck(std::vector<G1>{G1{}}, std::vector<G2>{q}));
  EXPECT_TRUE(PairingCheck(std::vector<G1>{p}, std::vector<G2>{G2{}}));
}

}  // namespace
}  // namespace eth::bls12_381
