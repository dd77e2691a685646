#pragma once
// The big-integer modular exponentiation precompile (EIP-198).
// Input: three 32-byte big-endian lengths (base, exponent, modulus) followed by the three
// numbers; missing bytes read as zero.

#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth {

// ModExpGas is the gas EIP-198 charges, saturating at UINT64_MAX for absurd lengths so that
// the caller runs out of gas before any large buffer is made.
uint64_t ModExpGas(BytesView input);
// ModExp returns base^exp mod modulus as modulus-length bytes (all zeros when the modulus is
// zero). The caller must have charged ModExpGas first: the lengths are trusted to be payable.
Result<Bytes> ModExp(BytesView input);

}  // namespace eth
