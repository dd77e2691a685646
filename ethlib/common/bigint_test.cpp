/*
 * Checks BigInt against fixed tables, boundary values around 2^64 and 2^256, and random byte
 * strings. Text cases run through FromString and back to decimal, conversions compare the checked
 * and the wrapping route to uint256, and the round trips feed one encoder's output to the matching
 * decoder. The arithmetic cases pin down growth past 256 bits and the rounding of signed division.
 */
#include "ethlib/common/bigint.h"

#include <gtest/gtest.h>

#include <random>

#include "ethlib/common/hex.h"

namespace eth {

// Stays outside the unnamed namespace so that argument-dependent lookup from the test library
// finds it and failures show decimal values.
void PrintTo(const BigInt& v, std::ostream* os) { *os << v.ToDecimal(); }

namespace {

// The smallest value that no longer fits 256 bits.
const std::string k2pow256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";

TEST(BigInt, ParsesDecimalAndHexWithSign) {
  struct Case {
    std::string in;
    std::string decimal;  // empty: a parse error is expected, with text `error`
    std::string error;
  };
  const Case cases[] = {
      {"0", "0", ""},
      {"-0", "0", ""},
      {"+17", "17", ""},
      {"007", "7", ""},
      {"0x0", "0", ""},
      {"0XfF", "255", ""},
      {"-0x10", "-16", ""},
      {"18446744073709551616", "18446744073709551616", ""},
      {"0x10000000000000000000000000000000000000000000000000000000000000000", k2pow256, ""},
      {"-123456789012345678901234567890123456789", "-123456789012345678901234567890123456789", ""},
      {"", "", "empty integer string"},
      {"-", "", "invalid integer syntax"},
      {"0x", "", "invalid integer syntax"},
      {"0xg", "", "invalid integer syntax"},
      {"12a", "", "invalid integer syntax"},
      {" 1", "", "invalid integer syntax"},
      {"1 ", "", "invalid integer syntax"},
      {"--1", "", "invalid integer syntax"},
      {"0x-1", "", "invalid integer syntax"},
      {"1e3", "", "invalid integer syntax"},
  };
  for (const auto& c : cases) {
    auto v = BigInt::FromString(c.in);
    if (c.decimal.empty()) {
      // ASSERT leaves the test here, because error() may not be read from a Result that holds a
      // value.
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message, c.error) << c.in;
    } else {
      ASSERT_TRUE(v) << c.in << ": " << v.error().message;
      EXPECT_EQ(v->ToDecimal(), c.decimal) << c.in;
    }
  }
}

TEST(BigInt, ConvertsToUint256OnlyWhenItFits) {
  const BigInt max = BigInt(uint256::Max());
  EXPECT_EQ(max.ToUint256().value(), uint256::Max());
  EXPECT_EQ(max.BitLen(), 256u);
  EXPECT_TRUE(max.FitsUint256());
  EXPECT_EQ((max + 1).ToDecimal(), k2pow256);
  EXPECT_EQ((max + 1).ToUint256().error().message, "integer overflows 256 bits");
  EXPECT_EQ(BigInt(-1).ToUint256().error().message, "negative integer");
  EXPECT_EQ(BigInt(0).ToUint256().value(), uint256());
  // Wrapping follows the EVM: modulo 2^256, negatives as two's complement.
  EXPECT_EQ(BigInt(-1).WrapToUint256(), uint256::Max());
  // max + 6 is 2^256 + 5, which leaves 5.
  EXPECT_EQ((max + 6).WrapToUint256(), uint256(5));
  // The magnitude is 2^256 + 1, whose low 256 bits are 1; negating that gives 2^256 - 1.
  EXPECT_EQ((-(max + 2)).WrapToUint256(), uint256::Max());
  EXPECT_EQ(BigInt(uint256(1, 2, 3, 4)).WrapToUint256(), uint256(1, 2, 3, 4));
  EXPECT_TRUE(BigInt(~uint64_t{0}).FitsUint64());
  EXPECT_FALSE((BigInt(~uint64_t{0}) + 1).FitsUint64());
  // The sum is 2^64 + 2, so the low word is 2.
  EXPECT_EQ((BigInt(~uint64_t{0}) + 3).Low64(), 2u);
}

TEST(BigInt, BytesAndTextRoundTrip) {
  EXPECT_TRUE(BigInt(0).ToBigEndian().empty());
  EXPECT_EQ(BigInt(0).ToHex(), "0x0");
  EXPECT_EQ(BigInt(-255).ToHex(), "-0xff");
  EXPECT_EQ(BigInt(0x1234).ToHex(), "0x1234");
  EXPECT_EQ(Hex(BigInt(0x1234).ToBigEndian()), "1234");
  EXPECT_EQ(BigInt::FromBigEndian(FromHex("00000102").value()), BigInt(258));
  EXPECT_EQ(BigInt::FromBigEndian({}), BigInt(0));

  // A fixed seed makes a failing case repeat on the next run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 500; ++i) {
    // Lengths run from 0 to 69 bytes, covering the empty input and values wider than 256 bits.
    Bytes b(rng() % 70);
    for (auto& x : b) x = uint8_t(rng());
    const BigInt v = BigInt::FromBigEndian(b);
    // Leading zero bytes carry no value and cannot come back, so the input is trimmed before
    // comparing.
    EXPECT_EQ(Hex(v.ToBigEndian()), Hex(TrimLeadingZeros(b)));
    EXPECT_EQ(BigInt::FromString(v.ToDecimal()).value(), v);
    EXPECT_EQ(BigInt::FromString(v.ToHex()).value(), v);
    EXPECT_EQ(BigInt::FromString((-v).ToHex()).value(), -v);
  }
}

TEST(BigInt, ArithmeticPastTwoTo256) {
  // The cost of a transaction with the largest gas price, gas and value must not wrap.
  const BigInt max = BigInt(uint256::Max());
  // With max = 2^256 - 1 this is max * (2^64 - 1) + max, exactly max * 2^64, so dividing by 2^64
  // below returns max and adding 5 leaves remainder 5.
  const BigInt cost = max * BigInt(~uint64_t{0}) + max;
  EXPECT_FALSE(cost.FitsUint256());
  EXPECT_GT(cost, max);
  const BigInt gasPlusOne = BigInt(~uint64_t{0}) + 1;
  EXPECT_EQ(cost / gasPlusOne, max);
  EXPECT_EQ((cost + 5) % gasPlusOne, BigInt(5));
  // -3.5 truncates to -3, not down to -4, and the remainder -1 satisfies -3 * 2 - 1 = -7.
  EXPECT_EQ(BigInt(-7) / BigInt(2), BigInt(-3));
  EXPECT_EQ(BigInt(-7) % BigInt(2), BigInt(-1));
  EXPECT_EQ((BigInt(1) << 300) >> 299, BigInt(2));
  EXPECT_EQ(Min(BigInt(-1), BigInt(1)), BigInt(-1));
  EXPECT_EQ(Max(BigInt(-1), BigInt(1)), BigInt(1));
  EXPECT_LT(BigInt(-1), BigInt(0));
  EXPECT_EQ(BigInt(-5).Abs(), BigInt(5));
  EXPECT_EQ(BigInt(-5).Sign(), -1);
  // Mixes signed, size_t and one-byte arguments to exercise the templated constructor: 5 * 3 - 15
  // is 0.
  EXPECT_EQ(BigInt(5LL) * BigInt(size_t{3}) - BigInt(uint8_t{15}), BigInt(0));
}

}  // namespace
}  // namespace eth
