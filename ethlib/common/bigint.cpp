/*
 * Moves big integers between text, bytes and 256-bit words over a sign-and-magnitude number.
 * Parsing strips the sign and prefix, checks the digits, then accumulates the magnitude and
 * negates it last. Byte and bit-level output works on the magnitude, so callers that care about
 * the sign must check it separately.
 */
#include "ethlib/common/bigint.h"

#include <algorithm>
#include <iterator>

#include "ethlib/common/hex.h"

namespace eth {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Accumulate whole 64-bit chunks so a long string costs a few big multiplications, not one
// per digit.
BigInt::Raw parseDigits(std::string_view digits, unsigned base) {
  // The scale stays below 2^64: 16^15 is 2^60 and 10^18 is under 2^60.
  const unsigned chunk = base == 16 ? 15 : 18;  // digits that fit in a uint64 with room to spare
  BigInt::Raw acc;
  size_t i = 0;
  while (i < digits.size()) {
    const size_t n = std::min<size_t>(chunk, digits.size() - i);
    uint64_t part = 0, scale = 1;
    for (size_t k = 0; k < n; ++k) {
      part = part * base + unsigned(digitValue(digits[i + k]));
      scale *= base;
    }
    // scale is base^n, so a short last chunk shifts correctly: 20 decimal digits take 18, then
    // multiply by 100.
    acc = acc * scale + part;
    i += n;
  }
  return acc;
}

}  // namespace

BigInt::BigInt(const uint256& v) {
  // w[3] is the most significant word, so it goes in first and is shifted up by the later ones.
  for (int i = 3; i >= 0; --i) {
    v_ <<= 64;
    v_ |= v.w[i];
  }
}

Result<BigInt> BigInt::FromString(std::string_view s) {
  if (s.empty()) return Err("empty integer string");
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (Has0xPrefix(s)) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return Err("invalid integer syntax");
  for (char c : s) {
    // A non-digit yields 99 and 'a' yields 10, so one comparison rejects both in decimal;
    // parseDigits relies on this check.
    if (unsigned(digitValue(c)) >= base) return Err("invalid integer syntax");
  }
  Raw v = parseDigits(s, base);
  if (negative) v = -v;
  return BigInt(std::move(v));
}

BigInt BigInt::FromBigEndian(BytesView b) {
  Raw v;
  if (!b.empty()) import_bits(v, b.begin(), b.end(), 8, true);
  return BigInt(std::move(v));
}

Result<uint256> BigInt::ToUint256() const {
  if (Sign() < 0) return Err("negative integer");
  if (BitLen() > 256) return Err("integer overflows 256 bits");
  return WrapToUint256();
}

uint256 BigInt::WrapToUint256() const {
  // Two's complement of a negative value: 2^256 - |v| mod 2^256, i.e. the negation of |v|'s low
  // 256 bits.
  const Raw mag = abs(v_);  // NOLINT
  uint256 r;
  for (int i = 0; i < 4; ++i) r.w[i] = static_cast<uint64_t>((mag >> (64 * i)) & ~uint64_t{0});
  return Sign() < 0 ? -r : r;
}

uint64_t BigInt::Low64() const {
  return static_cast<uint64_t>(Raw(abs(v_)) & ~uint64_t{0});
}

unsigned BigInt::BitLen() const {
  if (v_.is_zero()) return 0;
  return unsigned(msb(Raw(abs(v_)))) + 1;
}

Bytes BigInt::ToBigEndian() const {
  Bytes out;
  if (v_.is_zero()) return out;
  export_bits(v_, std::back_inserter(out), 8, true);
  return out;
}

std::string BigInt::ToDecimal() const { return v_.str(); }

std::string BigInt::ToHex() const {
  if (v_.is_zero()) return "0x0";
  std::string digits = Hex(ToBigEndian());
  // The bytes are minimal, so at most one leading zero digit can occur: 0x0102 gives "0102", then
  // "102".
  if (digits[0] == '0') digits.erase(0, 1);
  return (Sign() < 0 ? "-0x" : "0x") + digits;
}

}  // namespace eth
