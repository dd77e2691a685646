/*
 * Checks a header against its parent and reports the first broken rule it meets as an error.
 * VerifyHeaderByRules drives the others: trailing fields first, then gas used, the gas limit, and
 * the base fee and blob gas where their rules are in force. The base fee and blob checks recompute
 * the expected value from the parent and compare, and they test for empty optionals in the header
 * themselves, so they can also be called alone.
 */
#include "ethlib/core/types/header_rules.h"

#include <string>

#include "ethlib/core/types/fee_market.h"
#include "ethlib/core/types/transaction.h"

namespace eth {
namespace {

std::string str(uint64_t v) { return std::to_string(v); }

Status presence(bool present, bool wanted, const char* field) {
  if (present == wanted) return {};
  return Err(std::string(wanted ? "header is missing " : "header has unexpected ") + field);
}

}  // namespace

Status VerifyGasLimit(uint64_t parentGasLimit, uint64_t gasLimit) {
  if (gasLimit > kMaxGasLimit)
    return Err("invalid gasLimit: have " + str(gasLimit) + ", max " + str(kMaxGasLimit));
  // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
  const uint64_t diff = gasLimit > parentGasLimit ? gasLimit - parentGasLimit : parentGasLimit - gasLimit;
  const uint64_t limit = parentGasLimit / kGasLimitBoundDivisor;
  // The bound itself is excluded: a parent limit of 30,000,000 gives 29,296, so a change of 29,295
  // passes and 29,296 fails. A parent limit under 1024 gives 0 and nothing passes; the message
  // then avoids computing 0 - 1.
  if (diff >= limit || gasLimit < kMinGasLimit)
    return Err("invalid gas limit: have " + str(gasLimit) + ", want " + str(parentGasLimit) +
               " += " + str(limit ? limit - 1 : 0));
  return {};
}

Status VerifyForkFields(const Header& h, const HeaderRules& rules) {
  for (auto st : {presence(h.baseFee.has_value(), rules.london, "baseFee"),
                  presence(h.withdrawalsRoot.has_value(), rules.shanghai, "withdrawalsRoot"),
                  presence(h.blobGasUsed.has_value(), rules.cancun, "blobGasUsed"),
                  presence(h.excessBlobGas.has_value(), rules.cancun, "excessBlobGas"),
                  presence(h.parentBeaconRoot.has_value(), rules.cancun, "parentBeaconRoot")}) {
    if (!st) return st;
  }
  return {};
}

Status VerifyBaseFee(const Header& parent, const Header& header) {
  if (!header.baseFee) return Err("header is missing baseFee");
  const uint256 want = CalcBaseFee(parent);
  if (*header.baseFee == want) return {};
  return Err("invalid baseFee: have " + header.baseFee->ToDecimal() + ", want " + want.ToDecimal() +
             ", parentBaseFee " + parent.baseFee.value_or(uint256()).ToDecimal() +
             ", parentGasUsed " + str(parent.gasUsed));
}

Status VerifyBlobGas(const Header& parent, const Header& header) {
  if (!header.blobGasUsed || !header.excessBlobGas) return Err("header is missing blob gas fields");
  const uint64_t used = *header.blobGasUsed;
  if (used > kMaxBlobGasPerBlock)
    return Err("blob gas used " + str(used) + " exceeds maximum allowance " + str(kMaxBlobGasPerBlock));
  if (used % kBlobGasPerBlob != 0)
    return Err("blob gas used " + str(used) + " not a multiple of blob gas per blob " + str(kBlobGasPerBlob));
  const uint64_t want = CalcExcessBlobGas(parent);
  if (*header.excessBlobGas != want)
    return Err("invalid excessBlobGas: have " + str(*header.excessBlobGas) + ", want " + str(want));
  return {};
}

Status VerifyHeaderByRules(const Header& parent, const Header& header, const HeaderRules& rules) {
  if (auto st = VerifyForkFields(header, rules); !st) return st;
  if (header.gasUsed > header.gasLimit)
    return Err("invalid gasUsed: have " + str(header.gasUsed) + ", gasLimit " + str(header.gasLimit));
  uint64_t parentLimit = parent.gasLimit;
  // Only the step from a parent without a base fee is scaled: with a parent at 15,000,000 the
  // bound is taken around 30,000,000. The test against kMaxGasLimit keeps the product within 64
  // bits, as 2 × (2^63 − 1) is 2^64 − 2.
  if (rules.london && !parent.baseFee && parentLimit <= kMaxGasLimit) parentLimit *= kElasticityMultiplier;
  if (auto st = VerifyGasLimit(parentLimit, header.gasLimit); !st) return st;
  if (rules.london) {
    if (auto st = VerifyBaseFee(parent, header); !st) return st;
  }
  if (rules.cancun) {
    if (auto st = VerifyBlobGas(parent, header); !st) return st;
  }
  return {};
}

}  // namespace eth
