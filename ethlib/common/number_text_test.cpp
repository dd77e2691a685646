/*
 * Checks the two JSON integer readers at the edges of their ranges and on malformed text,
 * including the exact message for a refusal.
 */
#include "ethlib/common/number_text.h"

#include <gtest/gtest.h>

namespace eth {
namespace {

TEST(NumberText, HexOrDecimal64) {
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
  };
  // Decimal and hex must agree, here on 4712388, and share one limit: 2^64 - 1 is read and 2^64
  // refused in either base. "12a" fails because letters count as digits only after a prefix.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"4712388", 4712388},
      {"0x47e7c4", 4712388},
      {"0X47E7C4", 4712388},
      {"18446744073709551615", ~uint64_t{0}},
      {"0xffffffffffffffff", ~uint64_t{0}},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseHexOrDecimal64(c.text);
    if (c.want) {
      EXPECT_EQ(got.value(), *c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().message, "invalid hex or decimal integer \"" + c.text + "\"") << c.text;
    }
  }
}

TEST(NumberText, HexOrDecimal256) {
  const std::string max = "0x" + std::string(64, 'f');
  EXPECT_EQ(ParseHexOrDecimal256("").value(), BigInt(0));
  EXPECT_EQ(ParseHexOrDecimal256("-12").value(), BigInt(-12));
  EXPECT_EQ(ParseHexOrDecimal256(max).value(), BigInt(uint256::Max()));
  EXPECT_EQ(ParseHexOrDecimal256("-" + max).value(), -BigInt(uint256::Max()));
  // A 1 and 64 zeros is 2^256, which needs 257 bits, while the 64 f digits of max are 2^256 - 1
  // and just fit.
  EXPECT_EQ(ParseHexOrDecimal256("0x1" + std::string(64, '0')).error().message,
            "invalid hex or decimal integer \"0x1" + std::string(64, '0') + "\"");
  EXPECT_EQ(ParseHexOrDecimal256("1.5").error().message, "invalid hex or decimal integer \"1.5\"");
  EXPECT_FALSE(ParseBig256Text("0x"));
}

}  // namespace
}  // namespace eth
