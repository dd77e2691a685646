/*
 * Works out a block's base fee and blob gas figures from its parent's header. Products that may
 * not fit are computed in wider integers, and results that are too large are saturated instead of
 * wrapped.
 */
#include "ethlib/core/types/fee_market.h"

#include <boost/multiprecision/cpp_int.hpp>

#include "ethlib/core/types/amount.h"

namespace eth {

uint256 CalcBaseFee(const Header& parent) {
  if (!parent.baseFee) return uint256(kInitialBaseFee);
  const uint256& parentFee = *parent.baseFee;
  const uint64_t target = parent.gasLimit / kElasticityMultiplier;
  // A gas limit of 0 or 1 gives a target of 0, which would be a division by zero below.
  if (target == 0 || parent.gasUsed == target) return parentFee;
  // The product can exceed 256 bits for absurd base fees; compute it in 512.
  const bool up = parent.gasUsed > target;
  const uint64_t gap = up ? parent.gasUsed - target : target - parent.gasUsed;
  const uint512 delta = ToUint512(parentFee) * gap / target / kBaseFeeChangeDenominator;
  if (up) {
    // The rise is at least 1, or a small fee could never climb; the fall has no such minimum.
    const uint512 next = ToUint512(parentFee) + std::max(delta, uint512(1));
    return FitsUint256(next) ? ToUint256(next) : uint256::Max();
  }
  const uint512 fee = ToUint512(parentFee);
  return delta >= fee ? uint256() : ToUint256(fee - delta);
}

uint64_t CalcExcessBlobGas(const Header& parent) {
  const uint64_t excess = parent.excessBlobGas.value_or(0);
  const uint64_t used = parent.blobGasUsed.value_or(0);
  uint64_t sum;
  if (__builtin_add_overflow(excess, used, &sum)) return ~uint64_t(0);
  return sum < kTargetBlobGasPerBlock ? 0 : sum - kTargetBlobGasPerBlock;
}

uint256 FakeExponential(uint64_t factor, uint64_t numerator, uint64_t denominator) {
  using boost::multiprecision::cpp_int;
  static const cpp_int kLimit = (cpp_int(1) << 256) - 1;
  const cpp_int den = denominator;
  cpp_int output = 0;
  cpp_int acc = cpp_int(factor) * den;
  for (uint64_t i = 1; acc > 0; ++i) {
    output += acc;
    // Past 2^256 × denominator the result saturates whatever the remaining terms add.
    if (output / den > kLimit) return uint256::Max();
    // Each term is floored, so it reaches zero in the end and stops the loop. The sum stays scaled
    // by den until the division after it.
    acc = acc * numerator / (den * i);
  }
  output /= den;
  uint256 out;
  for (int i = 0; i < 4; ++i) out.w[i] = static_cast<uint64_t>((output >> (64 * i)) & cpp_int(~0ull));
  return out;
}

uint256 CalcBlobFee(uint64_t excessBlobGas) {
  return FakeExponential(kMinBlobBaseFee, excessBlobGas, kBlobBaseFeeUpdateFraction);
}

}  // namespace eth
