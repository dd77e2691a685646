#pragma once
// Checks of a header against its parent that depend only on the two headers and on which rule
// sets are in force: the gas limit bounds, the base fee (London), the fields later rule sets
// add (withdrawalsRoot from Shanghai, blob gas and parent beacon root from Cancun) and the
// excess blob gas (Cancun). The consensus engine, the chain store and the conformance runners
// call VerifyHeaderByRules rather than each repeating the rules.

#include <cstdint>

#include "ethlib/common/error.h"
#include "ethlib/core/types/header.h"

namespace eth {

inline constexpr uint64_t kGasLimitBoundDivisor = 1024;
inline constexpr uint64_t kMinGasLimit = 5000;
inline constexpr uint64_t kMaxGasLimit = 0x7fffffffffffffffull;  // 2^63 − 1

struct HeaderRules {
  bool london = false;
  bool shanghai = false;
  bool cancun = false;
};

// VerifyGasLimit: gasLimit is at most kMaxGasLimit, at least kMinGasLimit, and differs from
// parentGasLimit by less than parentGasLimit / 1024.
Status VerifyGasLimit(uint64_t parentGasLimit, uint64_t gasLimit);

// VerifyForkFields: each trailing header field is present exactly when its rule set is in
// force.
Status VerifyForkFields(const Header& header, const HeaderRules& rules);

// VerifyBaseFee: header (a London block) carries the base fee CalcBaseFee gives for parent.
Status VerifyBaseFee(const Header& parent, const Header& header);

// VerifyBlobGas: header (a Cancun block) uses whole blobs, at most kMaxBlobGasPerBlock, and
// carries the excess blob gas CalcExcessBlobGas gives for parent.
Status VerifyBlobGas(const Header& parent, const Header& header);

// VerifyHeaderByRules runs all of the above that apply, plus gasUsed ≤ gasLimit. In the first
// London block the parent's gas limit counts twice (EIP-1559 doubles the limit while keeping
// the target), so the bound is taken around parent.gasLimit × 2.
Status VerifyHeaderByRules(const Header& parent, const Header& header, const HeaderRules& rules);

}  // namespace eth
