/*
 * Checks the JSON hex readers with tables of input and expected outcome, where an empty error
 * string means the parse must succeed. The cases also pin the order of the checks: prefix, then
 * parity, then length for fixed sizes, then the digits themselves.
 */
#include "ethlib/common/hex_json.h"

#include <gtest/gtest.h>

namespace eth {
namespace {

TEST(HexJson, ByteStrings) {
  struct Case {
    std::string text, hex, error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"0x", "", ""},
      {"0X0aFf", "0aff", ""},
      {"0aff", "", "missing 0x prefix for hex data"},
      {"0x123", "", "hex string has odd length"},
      {"0xzz", "", "invalid hex"},
      {"0x 1", "", "invalid hex"},
  };
  for (const auto& c : cases) {
    auto got = ParseHexData(c.text);
    // A success where an error is expected fails too, since the decoded hex then differs from the
    // message.
    EXPECT_EQ(got ? Hex(*got) : got.error().message, c.error.empty() ? c.hex : c.error) << c.text;
  }
}

TEST(HexJson, FixedSizeValues) {
  const std::string addr40(40, 'a');
  struct Case {
    std::string text;
    bool requirePrefix;
    std::string error;
  };
  // Dropping one of the 40 digits fails on parity before length is compared; dropping two reaches
  // the length message.
  const Case cases[] = {
      {"0x" + addr40, true, ""},
      {addr40, false, ""},
      {addr40, true, "missing 0x prefix for hex data"},
      {addr40.substr(1), false, "hex string has odd length"},
      {addr40.substr(2), false, "hex string has length 38, want 40 for common.Address"},
      {"0x" + addr40 + "00", true, "hex string has length 42, want 40 for common.Address"},
      {"0x", true, "hex string has length 0, want 40 for common.Address"},
      {"0x" + addr40.substr(1) + "g", true, "invalid hex"},
  };
  for (const auto& c : cases) {
    auto got = ParseFixedHex<Address>(c.text, "common.Address", c.requirePrefix);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      EXPECT_EQ(got->Hex(), addr40);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
  // Index 31 is the last byte of the hash.
  EXPECT_EQ(ParseFixedHex<Hash>("0x" + std::string(64, '1'), "common.Hash").value().bytes[31], 0x11);
}

}  // namespace
}  // namespace eth
