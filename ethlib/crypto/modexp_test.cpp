#include "ethlib/crypto/modexp.h"

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"

namespace eth {
namespace {

std::string len(uint64_t n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064llx", static_cast<unsigned long long>(n));
  return buf;
}

TEST(ModExp, ResultsAndGas) {
  struct Case {
    std::string input;
    std::string output;
    uint64_t gas;
  };
  const Case cases[] = {
      // 3^(p-1) mod p = 1 for the secp256k1 field prime (EIP-198's example).
      {len(1) + len(32) + len(32) + "03" +
           "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e" +
           "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
       std::string(62, '0') + "01", 13056},
      // A zero modulus gives zeros of the modulus length.
      {len(1) + len(1) + len(2) + "02" + "03" + "0000", "0000", 0},
      // Exponent zero: 1 mod m.
      {len(1) + len(0) + len(1) + "05" + "07", "01", 0},
      // Missing trailing bytes read as zero: base 2, exponent 3, modulus 0x0a00 truncated to 0x0a.
      {len(1) + len(1) + len(2) + "02" + "03" + "0a", "0008", 0},
      // Modulus length zero: empty output.
      {len(1) + len(1) + len(0) + "02" + "03", "", 0},
  };
  for (const auto& c : cases) {
    Bytes in = *FromHex(c.input);
    auto out = ModExp(in);
    ASSERT_TRUE(out) << c.input;
    EXPECT_EQ(Hex(*out), c.output) << c.input;
    if (c.gas) EXPECT_EQ(ModExpGas(in), c.gas);
  }
}

TEST(ModExp, AbsurdLengthsSaturateGasWithoutAllocating) {
  Bytes in = *FromHex(std::string(64, 'f') + len(1) + len(1));
  EXPECT_EQ(ModExpGas(in), UINT64_MAX);
  EXPECT_FALSE(ModExp(in));
  // Empty base and modulus cost nothing and give nothing, however long the exponent claims to be.
  Bytes noOperands = *FromHex(len(0) + std::string(64, 'f') + len(0));
  EXPECT_EQ(ModExpGas(noOperands), 0u);
  auto empty = ModExp(noOperands);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  Bytes big = *FromHex(len(0) + len(uint64_t(1) << 31) + len(1));
  // Exponent length alone drives the price: 8 * (2^31 - 32) / 20.
  EXPECT_EQ(ModExpGas(big), 858993446u);
}

}  // namespace
}  // namespace eth
