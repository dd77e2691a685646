#include "ethlib/crypto/modexp.h"

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <limits>

#include "ethlib/common/uint256.h"

namespace eth {
namespace {

using boost::multiprecision::cpp_int;
using u128 = unsigned __int128;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Reads [offset, offset+len) of input, zero-filled past the end. Offsets may exceed the input.
Bytes slice(BytesView input, uint64_t offset, uint64_t len) {
  Bytes out(len, 0);
  if (offset < input.size()) {
    uint64_t n = std::min<uint64_t>(len, input.size() - offset);
    std::copy_n(input.begin() + offset, n, out.begin());
  }
  return out;
}

uint256 lengthAt(BytesView input, size_t offset) {
  Bytes w = slice(input, offset, 32);
  return uint256::FromBigEndian(w);
}

u128 multComplexity(u128 x) {
  if (x <= 64) return x * x;
  if (x <= 1024) return x * x / 4 + 96 * x - 3072;
  return x * x / 16 + 480 * x - 199680;
}

cpp_int toInt(const Bytes& b) {
  cpp_int v;
  if (!b.empty()) boost::multiprecision::import_bits(v, b.begin(), b.end(), 8, true);
  return v;
}

}  // namespace

uint64_t ModExpGas(BytesView input) {
  uint256 baseLen = lengthAt(input, 0), expLen = lengthAt(input, 32), modLen = lengthAt(input, 64);
  // The price grows with the larger of base and modulus: with both empty it is zero whatever
  // the exponent's length, and past 2^32 bytes it exceeds any block.
  uint256 x = baseLen > modLen ? baseLen : modLen;
  if (x.IsZero()) return 0;
  if (x >= uint256(1) << 32) return kMaxU64;
  if (!expLen.FitsUint64()) return kMaxU64;
  uint64_t bl = baseLen.Low64(), el = expLen.Low64();
  // The adjusted exponent length: from the exponent's first 32 bytes and its total length.
  uint256 head = uint256::FromBigEndian(slice(input, 96 + bl, std::min<uint64_t>(el, 32)));
  unsigned bits = head.BitLen();
  u128 adjusted = (el > 32 ? u128(8) * (el - 32) : 0) + (bits ? bits - 1 : 0);
  // complexity < 2^61 and adjusted < 2^68, so the product fits.
  u128 gas = multComplexity(x.Low64()) * std::max<u128>(adjusted, 1) / 20;
  return gas > kMaxU64 ? kMaxU64 : uint64_t(gas);
}

Result<Bytes> ModExp(BytesView input) {
  uint256 baseLen = lengthAt(input, 0), expLen = lengthAt(input, 32), modLen = lengthAt(input, 64);
  if (modLen.IsZero()) return Bytes{};  // nothing to compute, whatever the other lengths say
  const uint256 limit = uint256(1) << 32;
  if (baseLen >= limit || expLen >= limit || modLen >= limit) return Err("modexp: input too large");
  uint64_t bl = baseLen.Low64(), el = expLen.Low64(), ml = modLen.Low64();
  cpp_int mod = toInt(slice(input, 96 + bl + el, ml));
  Bytes out(ml, 0);
  if (mod == 0) return out;
  cpp_int base = toInt(slice(input, 96, bl));
  cpp_int exp = toInt(slice(input, 96 + bl, el));
  cpp_int r = exp == 0 ? cpp_int(1) % mod : cpp_int(boost::multiprecision::powm(base, exp, mod));
  Bytes digits;
  boost::multiprecision::export_bits(r, std::back_inserter(digits), 8, true);
  if (r == 0) digits.clear();
  std::copy(digits.begin(), digits.end(), out.end() - digits.size());
  return out;
}

}  // namespace eth
