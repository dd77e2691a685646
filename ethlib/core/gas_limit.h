#pragma once
// The gas limit of a new block, derived from its parent: it follows the parent's usage and
// moves towards the process-wide target by at most 1/1024 per block.

#include <cstdint>

#include "ethlib/core/types/header_rules.h"  // kGasLimitBoundDivisor, kMinGasLimit

namespace eth {

// CalcGasLimitWithTarget applies the rule to a parent with gas limit parentLimit and gas used
// parentUsed, moving towards target.
uint64_t CalcGasLimitWithTarget(uint64_t parentLimit, uint64_t parentUsed, uint64_t target);

// CalcGasLimit moves towards the target the command line configured (params::TargetGasLimit).
uint64_t CalcGasLimit(uint64_t parentLimit, uint64_t parentUsed);

}  // namespace eth
