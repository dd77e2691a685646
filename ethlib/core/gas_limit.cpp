/*
 * Computes a child block's gas limit by decaying the parent's, adding back for gas used, then
 * applying the minimum and the target.
 */
#include "ethlib/core/gas_limit.h"

#include <algorithm>

#include "ethlib/common/params.h"

namespace eth {

uint64_t CalcGasLimitWithTarget(uint64_t parentLimit, uint64_t parentUsed, uint64_t target) {
  // Signed 128-bit arithmetic: the decay is -1 for limits under 1024 and the sum may pass 2^64.
  using I = __int128;
  const I limit0 = I(parentLimit);
  const I contribution = (I(parentUsed) * 3 / 2) / I(kGasLimitBoundDivisor);
  const I decay = limit0 / I(kGasLimitBoundDivisor) - 1;
  // A full parent of 1,024,000 gives 1,024,000 - 999 + 1,500 = 1,024,501; an empty one gives
  // 1,023,001.
  I limit = limit0 - decay + contribution;
  if (limit < I(kMinGasLimit)) limit = kMinGasLimit;
  // Below target, the limit climbs by at most decay and stops at target.
  if (limit < I(target)) limit = std::min(limit0 + decay, I(target));
  if (limit < 0) limit = 0;
  if (limit > I(UINT64_MAX)) limit = I(UINT64_MAX);
  return uint64_t(limit);
}

uint64_t CalcGasLimit(uint64_t parentLimit, uint64_t parentUsed) {
  return CalcGasLimitWithTarget(parentLimit, parentUsed, params::TargetGasLimit());
}

}  // namespace eth
