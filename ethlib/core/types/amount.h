#pragma once
// uint512: amounts that can exceed 256 bits. A transaction's cost (gas × gas price + value) is
// at most (2^256 − 1)^2 + 2^256 − 1 < 2^512, so it never wraps in this type.

#include <boost/multiprecision/cpp_int.hpp>
#include <string>

#include "ethlib/common/uint256.h"

namespace eth {

using uint512 = boost::multiprecision::uint512_t;

inline uint512 ToUint512(const uint256& v) {
  uint512 out = 0;
  for (int i = 3; i >= 0; --i) {
    out <<= 64;
    out |= v.w[i];
  }
  return out;
}

// FitsUint256 reports whether v is representable as a uint256; ToUint256 then converts it.
inline bool FitsUint256(const uint512& v) { return boost::multiprecision::msb(v | 1) < 256; }
inline uint256 ToUint256(const uint512& v) {
  uint256 out;
  for (int i = 0; i < 4; ++i) out.w[i] = static_cast<uint64_t>((v >> (64 * i)) & uint512(~0ull));
  return out;
}

std::string ToDecimal(const uint512& v);

}  // namespace eth
