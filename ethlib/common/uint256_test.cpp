/*
 * Checks uint256 against boost's cpp_int as an arbitrary-precision reference, then pins edge cases
 * by literal values. Operands are generated as uint256, widened with big or toSigned, computed
 * exactly, and brought back modulo 2^256 by fromBig for comparison. Two random tests use different
 * operand generators, one biased in limb count and one in limb value. Fixed seeds make every run
 * use the same operands, and the failing division prints them in hex.
 */
#include "ethlib/common/uint256.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>

namespace eth {
namespace {

using boost::multiprecision::cpp_int;
const cpp_int kMod = cpp_int(1) << 256;

cpp_int big(const uint256& v) {
  cpp_int r;
  for (int i = 3; i >= 0; --i) r = (r << 64) | v.w[i];
  return r;
}
// Reduces an exact result to its 256-bit wrapped form. The remainder keeps the sign of v, so a
// negative difference needs one kMod added before limbs are cut off: -1 becomes 2^256 - 1.
uint256 fromBig(cpp_int v) {
  v %= kMod;
  if (v < 0) v += kMod;
  uint256 r;
  for (int i = 0; i < 4; ++i) {
    r.w[i] = static_cast<uint64_t>(v & 0xffffffffffffffffull);
    v >>= 64;
  }
  return r;
}
// Two's complement reading: with the top bit set the value is 2^256 lower, so Max() becomes -1.
cpp_int toSigned(const uint256& v) { return v.IsNegative() ? big(v) - kMod : big(v); }

// Random values biased towards the shapes that break division: few limbs, top bits set.
uint256 randomValue(std::mt19937_64& rng) {
  uint256 v;
  // Zero limbs comes up about one time in five, which feeds zero divisors and moduli to the tests.
  int limbs = int(rng() % 5);
  for (int i = 0; i < limbs; ++i) v.w[i] = rng();
  switch (rng() % 4) {
    case 0: if (limbs) v.w[limbs - 1] |= 1ull << 63; break;
    case 1: if (limbs) v.w[limbs - 1] &= 0xff; break;
    default: break;
  }
  return v;
}

TEST(Uint256, ArithmeticMatchesArbitraryPrecision) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint256 a = randomValue(rng), b = randomValue(rng), m = randomValue(rng);
    cpp_int A = big(a), B = big(b), M = big(m);
    ASSERT_EQ(a + b, fromBig(A + B));
    ASSERT_EQ(a - b, fromBig(A - B));
    ASSERT_EQ(a * b, fromBig(A * B));
    ASSERT_EQ(a / b, B == 0 ? uint256() : fromBig(A / B)) << a.ToHex() << " / " << b.ToHex();
    ASSERT_EQ(a % b, B == 0 ? uint256() : fromBig(A % B));
    ASSERT_EQ(AddMod(a, b, m), M == 0 ? uint256() : fromBig((A + B) % M));
    ASSERT_EQ(MulMod(a, b, m), M == 0 ? uint256() : fromBig((A * B) % M));
    cpp_int SA = toSigned(a), SB = toSigned(b);
    // Truncating signed division; boost's operators truncate towards zero like the EVM.
    ASSERT_EQ(SDiv(a, b), SB == 0 ? uint256() : fromBig(SA / SB));
    ASSERT_EQ(SMod(a, b), SB == 0 ? uint256() : fromBig(SA % SB));
    ASSERT_EQ(SLt(a, b), SA < SB);
    // Shifts run to 299 to cover widths of 256 and more. On the left shift no special case is
    // needed, as A << s is then a multiple of 2^256 and fromBig gives 0.
    unsigned s = unsigned(rng() % 300);
    ASSERT_EQ(a << s, fromBig(A << s));
    ASSERT_EQ(a >> s, s >= 256 ? uint256() : fromBig(A >> s));
  }
}

// Limbs drawn from the values at the edges of a limb (0, 1, 2^63 +- 1, 2^64 - 1, ...) make the
// quotient-digit estimate in long division hit its capped and add-back branches, which random
// limbs almost never reach.
TEST(Uint256, DivisionWithExtremeLimbsMatchesArbitraryPrecision) {
  static const uint64_t kEdges[] = {0, 1, 2, 0x7fffffffffffffffull, 0x8000000000000000ull,
                                    0x8000000000000001ull, 0xfffffffffffffffeull, ~0ull};
  std::mt19937_64 rng(7);
  auto edgy = [&] {
    uint256 v;
    for (auto& limb : v.w) limb = rng() % 4 == 0 ? rng() : kEdges[rng() % std::size(kEdges)];
    // Clearing the top limb in a third of the values gives divisors shorter than the dividend, so
    // that division produces more than one quotient digit.
    v.w[3] = rng() % 3 == 0 ? 0 : v.w[3];
    return v;
  };
  for (int i = 0; i < 100000; ++i) {
    const uint256 a = edgy(), b = edgy(), m = edgy();
    const cpp_int A = big(a), B = big(b), M = big(m);
    // Calling DivMod directly bypasses the native 64-bit shortcut in operator/ and operator%, so
    // small operands go through its own path too.
    const auto [q, r] = DivMod(a, b);
    ASSERT_EQ(q, B == 0 ? uint256() : fromBig(A / B)) << a.ToHex() << " / " << b.ToHex();
    ASSERT_EQ(r, B == 0 ? uint256() : fromBig(A % B)) << a.ToHex() << " % " << b.ToHex();
    ASSERT_EQ(MulMod(a, b, m), M == 0 ? uint256() : fromBig((A * B) % M))
        << a.ToHex() << " * " << b.ToHex() << " % " << m.ToHex();
  }
}

TEST(Uint256, ExpAndEdgeCases) {
  EXPECT_EQ(Exp(2, 255), uint256(1) << 255);
  EXPECT_EQ(Exp(2, 256), uint256());
  // The loop in Exp does not run for a zero exponent, leaving the initial result of 1.
  EXPECT_EQ(Exp(0, 0), uint256(1));
  EXPECT_EQ(Exp(3, 5), uint256(243));
  uint256 minInt = uint256(1) << 255;
  EXPECT_EQ(SDiv(minInt, uint256::Max()), minInt);  // -2^255 / -1 overflows back to itself
  EXPECT_EQ(SignExtend(0, 0xff), uint256::Max());
  EXPECT_EQ(SignExtend(0, 0x7f), uint256(0x7f));
  // Index 31 names the top byte, so there is nothing above it to extend and x comes back
  // unchanged.
  EXPECT_EQ(SignExtend(31, 0xff), uint256(0xff));
  EXPECT_EQ(Byte(31, 0x1234), uint256(0x34));
  EXPECT_EQ(Byte(32, 0x1234), uint256());
  EXPECT_EQ(Sar(4, uint256::Max()), uint256::Max());
  EXPECT_EQ(Sar(300, minInt), uint256::Max());
  EXPECT_EQ(Sar(255, minInt), uint256::Max());
  EXPECT_EQ(Sar(1, 4), uint256(2));
}

TEST(Uint256, TextAndBytes) {
  struct Case { const char* text; const char* hex; const char* dec; };
  // The maximum has 78 digits, so ToDecimal builds it from four 19-digit chunks and a leading
  // "11". 10^19 still fits 64 bits and takes the short path.
  for (auto c : {Case{"0", "0x0", "0"}, Case{"0x10", "0x10", "16"},
                 Case{"115792089237316195423570985008687907853269984665640564039457584007913129639935",
                      "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                      "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
                 Case{"10000000000000000000", "0x8ac7230489e80000", "10000000000000000000"}}) {
    auto v = uint256::FromString(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->ToHex(), c.hex);
    EXPECT_EQ(v->ToDecimal(), c.dec);
    // Zero has no minimal bytes, and empty input reads back as zero.
    EXPECT_EQ(uint256::FromBigEndian(v->ToMinimalBytes()), *v);
  }
  EXPECT_FALSE(uint256::FromString(""));
  EXPECT_FALSE(uint256::FromString("0x"));
  EXPECT_FALSE(uint256::FromString("12a"));
  // This is 2^256: the last multiplication by ten still fits, and adding the final 6 overflows.
  EXPECT_FALSE(uint256::FromString(
      "115792089237316195423570985008687907853269984665640564039457584007913129639936"));
  EXPECT_FALSE(uint256::FromString("0x1" + std::string(64, '0')));
}

}  // namespace
}  // namespace eth
