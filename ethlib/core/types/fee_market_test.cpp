// Base fee (EIP-1559), excess blob gas and blob base fee (EIP-4844), and the header checks that
// use them: every expected value below is worked by hand from the formulas.

#include <gtest/gtest.h>

#include <string>

#include "ethlib/core/types/fee_market.h"
#include "ethlib/core/types/header_rules.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/types_test_util.h"

namespace eth {
namespace {

// Passing nullopt leaves the field unset, which CalcBaseFee takes as a parent from before London.
Header Parent(std::optional<uint64_t> baseFee, uint64_t gasLimit, uint64_t gasUsed) {
  Header h;
  if (baseFee) h.baseFee = uint256(*baseFee);
  h.gasLimit = gasLimit;
  h.gasUsed = gasUsed;
  return h;
}

TEST(CalcBaseFee, HandWorkedCases) {
  struct Case {
    const char* name;
    Header parent;
    std::string want;
  };
  // With a limit of 30,000,000 the target is 15,000,000. A full or empty parent is a whole target
  // away from it, so the fee moves by exactly one eighth. For the parent one-third full, the gap
  // of 5,000,000 gives the same 41666666 as the case above it, now subtracted: 1000000000 -
  // 41666666 = 958333334. The tiny fee with an empty parent stays at 7 because 7 / 8 floors to 0
  // and a fall has no minimum step.
  const Case cases[] = {
      {"first London block", Parent(std::nullopt, 30'000'000, 30'000'000), "1000000000"},
      {"parent at target", Parent(1'000'000'000, 30'000'000, 15'000'000), "1000000000"},
      // 1e9 × 15e6 / 15e6 / 8 = 125e6
      {"parent full", Parent(1'000'000'000, 30'000'000, 30'000'000), "1125000000"},
      {"parent empty", Parent(1'000'000'000, 30'000'000, 0), "875000000"},
      // 1e9 × 5e6 / 15e6 = 333333333; / 8 = 41666666
      {"parent two-thirds full", Parent(1'000'000'000, 30'000'000, 20'000'000), "1041666666"},
      {"parent one-third full", Parent(1'000'000'000, 30'000'000, 10'000'000), "958333334"},
      // 7 × 1 / 15e6 / 8 = 0, raised to the minimum step of 1
      {"tiny fee, one gas over target", Parent(7, 30'000'000, 15'000'001), "8"},
      {"tiny fee, empty parent", Parent(7, 30'000'000, 0), "7"},
      {"zero fee, empty parent", Parent(0, 30'000'000, 0), "0"},
      {"zero fee, full parent", Parent(0, 30'000'000, 30'000'000), "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CalcBaseFee(c.parent).ToDecimal(), c.want) << c.name;

  Header huge = Parent(0, 30'000'000, 30'000'000);
  // Set directly because Parent takes only 64-bit fees. A full parent would raise this one by an
  // eighth, past 256 bits, so the result must stay at the maximum.
  huge.baseFee = uint256::Max();
  EXPECT_EQ(CalcBaseFee(huge), uint256::Max());
}

TEST(BlobGas, ExcessAndFeeHandWorked) {
  // Both arguments are optional so that a case can stand for a parent from before Cancun, which
  // has neither field.
  auto parent = [](std::optional<uint64_t> excess, std::optional<uint64_t> used) {
    Header h;
    h.excessBlobGas = excess;
    h.blobGasUsed = used;
    return h;
  };
  EXPECT_EQ(CalcExcessBlobGas(parent(std::nullopt, std::nullopt)), 0u);
  EXPECT_EQ(CalcExcessBlobGas(parent(0, 0)), 0u);
  EXPECT_EQ(CalcExcessBlobGas(parent(0, kTargetBlobGasPerBlock)), 0u);
  EXPECT_EQ(CalcExcessBlobGas(parent(0, kMaxBlobGasPerBlock)), kTargetBlobGasPerBlock);
  // 100 is below the target of 393216, so the result is floored at 0 and does not wrap around.
  EXPECT_EQ(CalcExcessBlobGas(parent(100, 0)), 0u);
  // One blob on top of an excess equal to the target: 393216 + 131072 - 393216 = 131072.
  EXPECT_EQ(CalcExcessBlobGas(parent(kTargetBlobGasPerBlock, 131072)), 131072u);

  // e^0, e^1 and e^10 by the integer Taylor series of the definition.
  EXPECT_EQ(CalcBlobFee(0), uint256(1));
  // The exponent is 393216 / 3338477, about 0.118, and e^0.118 is about 1.125, which floors to 1.
  EXPECT_EQ(CalcBlobFee(kTargetBlobGasPerBlock), uint256(1));
  EXPECT_EQ(CalcBlobFee(kBlobBaseFeeUpdateFraction), uint256(2));
  EXPECT_EQ(CalcBlobFee(10 * kBlobBaseFeeUpdateFraction), uint256(22026));
  // 1 + 2 + 2 + 1 (8/6 floored) + 0 ...: the floors make it 6, not e² ≈ 7.39.
  EXPECT_EQ(FakeExponential(1, 2, 1), uint256(6));
  // The exponent is about 5.5 × 10^12, so the result saturates, and the loop has to leave early
  // for the test to finish.
  EXPECT_EQ(CalcBlobFee(~uint64_t(0)), uint256::Max());
}

TEST(HeaderRules, GasLimitBounds) {
  struct Case {
    uint64_t parent, limit;
    bool ok;
  };
  // The change must stay below parent / 1024, which is 29296 for 30,000,000, so a step of 29295
  // passes both ways and 29296 fails. From 5000 the bound is 4, so a step down to 4999 is small
  // enough and is refused only because it falls below the lowest limit permitted. The last case
  // likewise tests the upper end.
  const Case cases[] = {
      {30'000'000, 30'000'000, true},     {30'000'000, 30'029'295, true},
      {30'000'000, 30'029'296, false},    {30'000'000, 29'970'705, true},
      {30'000'000, 29'970'704, false},    {5000, 4999, false},
      {kMaxGasLimit, kMaxGasLimit + 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerifyGasLimit(c.parent, c.limit).has_value(), c.ok) << c.parent << " -> " << c.limit;
}

TEST(HeaderRules, ByRuleSet) {
  // Each later set also turns on the flags before it, so a Cancun header must satisfy the London
  // and Shanghai rules too.
  const HeaderRules frontier{}, london{.london = true}, shanghai{.london = true, .shanghai = true},
      cancun{.london = true, .shanghai = true, .cancun = true};
  // Starts from the parent's gas limit, so that check passes outside the fork block unless a case
  // changes the limit, and f sets just the fields under test.
  auto child = [](const Header& parent, auto f) {
    Header h;
    h.gasLimit = parent.gasLimit;
    f(h);
    return h;
  };
  // With no base fee, this parent makes a London child the fork block.
  const Header pre = Parent(std::nullopt, 15'000'000, 0);
  // A full parent, so the child's base fee must be 1,000,000,000 × 9 / 8 = 1,125,000,000.
  const Header lon = Parent(1'000'000'000, 30'000'000, 30'000'000);
  Header can = lon;
  can.withdrawalsRoot = kEmptyRootHash;
  can.blobGasUsed = kMaxBlobGasPerBlock;
  can.excessBlobGas = 0;
  can.parentBeaconRoot = Hash();
  // The fields a valid child of can needs. That parent used 786432 blob gas with no excess, so the
  // child's excess is 786432 - 393216 = 393216, the target itself.
  auto canFields = [](Header& h) {
    h.baseFee = uint256(1'125'000'000);
    h.withdrawalsRoot = kEmptyRootHash;
    h.blobGasUsed = 0;
    h.excessBlobGas = kTargetBlobGasPerBlock;
    h.parentBeaconRoot = Hash();
  };
  struct Case {
    const char* name;
    Header parent, header;
    HeaderRules rules;
    std::string error;
  };
  // An empty error means the header must be accepted. On the fork block the parent's limit counts
  // double, so 15,000,000 has to become about 30,000,000, and keeping it is an error. In the last
  // case seven blobs of 131072 make 917504, one blob over the maximum of six.
  const std::vector<Case> cases = {
      {"old rules, no new fields", pre, child(pre, [](Header&) {}), frontier, ""},
      {"old rules, base fee present", pre, child(pre, [](Header& h) { h.baseFee = uint256(1); }), frontier,
       "header has unexpected baseFee"},
      {"fork block, limit doubled", pre,
       child(pre, [](Header& h) { h.gasLimit = 30'000'000; h.baseFee = uint256(1'000'000'000); }), london, ""},
      {"fork block, limit kept (far from double)", pre,
       child(pre, [](Header& h) { h.baseFee = uint256(1'000'000'000); }), london,
       "invalid gas limit: have 15000000, want 30000000 += 29295"},
      {"fork block, wrong initial fee", pre,
       child(pre, [](Header& h) { h.gasLimit = 30'000'000; h.baseFee = uint256(7); }), london,
       "invalid baseFee: have 7, want 1000000000, parentBaseFee 0, parentGasUsed 0"},
      {"london, missing base fee", lon, child(lon, [](Header&) {}), london, "header is missing baseFee"},
      {"london, next fee", lon, child(lon, [](Header& h) { h.baseFee = uint256(1'125'000'000); }), london, ""},
      {"london, gas used over limit", lon,
       child(lon, [](Header& h) { h.baseFee = uint256(1'125'000'000); h.gasUsed = h.gasLimit + 1; }), london,
       "invalid gasUsed: have 30000001, gasLimit 30000000"},
      {"shanghai, missing withdrawals root", lon,
       child(lon, [](Header& h) { h.baseFee = uint256(1'125'000'000); }), shanghai, "header is missing withdrawalsRoot"},
      {"cancun, all fields", can, child(can, canFields), cancun, ""},
      {"cancun, missing beacon root", can, child(can, [&](Header& h) { canFields(h); h.parentBeaconRoot.reset(); }),
       cancun, "header is missing parentBeaconRoot"},
      {"cancun, wrong excess", can, child(can, [&](Header& h) { canFields(h); h.excessBlobGas = 0; }), cancun,
       "invalid excessBlobGas: have 0, want 393216"},
      {"cancun, partial blob", can, child(can, [&](Header& h) { canFields(h); h.blobGasUsed = 1; }), cancun,
       "blob gas used 1 not a multiple of blob gas per blob 131072"},
      {"cancun, too many blobs", can,
       child(can, [&](Header& h) { canFields(h); h.blobGasUsed = kMaxBlobGasPerBlock + kBlobGasPerBlob; }), cancun,
       "blob gas used 917504 exceeds maximum allowance 786432"},
  };
  for (const auto& c : cases) test_util::ExpectOutcome(VerifyHeaderByRules(c.parent, c.header, c.rules), c.error, c.name);
}

}  // namespace
}  // namespace eth
