/*
 * Checks the hex helpers: the data decoder's message for each kind of bad text, the round trip
 * between bytes and digits, and how the fixed-size types treat input of another length.
 */
#include "ethlib/common/hex.h"

#include <gtest/gtest.h>

#include "ethlib/common/fixed_bytes.h"

namespace eth {
namespace {

TEST(Hex, DataDecodingErrors) {
  struct Case { const char* in; const char* err; };
  for (auto c : {Case{"", "empty hex string"}, Case{"12", "hex string without 0x prefix"},
                 Case{"0x123", "hex string of odd length"}, Case{"0xzz", "invalid hex string"}}) {
    auto r = DecodeHexData(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.err);
  }
  EXPECT_EQ(*DecodeHexData("0x"), Bytes{});
  EXPECT_EQ(*DecodeHexData("0xABcd"), (Bytes{0xab, 0xcd}));
}

TEST(Hex, RoundTripAndFixedSizes) {
  Bytes b{0x00, 0x01, 0xfe, 0xff};
  EXPECT_EQ(Hex(b), "0001feff");
  EXPECT_EQ(*FromHex(Hex(b)), b);
  EXPECT_FALSE(FromHex("abc"));
  auto a = Address::FromHex("0x000000000000000000000000000000000000dEaD");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Hex(), "000000000000000000000000000000000000dead");
  EXPECT_FALSE(Address::FromHex("0xdead"));
  // A short view is padded on the left: 31 zero bytes print as 62 digits, then 01.
  EXPECT_EQ(Hash::FromView(Bytes{1}).Hex(), std::string(62, '0') + "01");
}

}  // namespace
}  // namespace eth
