#pragma once
// BigInt: a signed integer of unbounded size, for amounts that may pass 2^256 before they are
// checked (transaction cost = gas price x gas + value, gas-limit arithmetic, big-integer flags).
// The EVM word stays uint256; BigInt converts to it with the overflow reported.

#include <boost/multiprecision/cpp_int.hpp>
#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/uint256.h"

namespace eth {

class BigInt {
 public:
  using Raw = boost::multiprecision::cpp_int;

  BigInt() = default;
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  BigInt(T v) : v_(v) {}     // NOLINT: implicit by design
  BigInt(const uint256& v);  // NOLINT
  explicit BigInt(Raw v) : v_(std::move(v)) {}

  // FromString parses an optional sign ('+' or '-') then decimal digits, or "0x"/"0X" and hex
  // digits. No size limit; callers that need one check BitLen().
  // Errors: "empty integer string", "invalid integer syntax".
  static Result<BigInt> FromString(std::string_view s);
  // FromBigEndian reads an unsigned magnitude of any length.
  static BigInt FromBigEndian(BytesView b);

  // ToUint256 gives the value when it is in [0, 2^256).
  // Errors: "negative integer", "integer overflows 256 bits".
  Result<uint256> ToUint256() const;
  // The value modulo 2^256 (two's complement for negatives), as the EVM would wrap it.
  uint256 WrapToUint256() const;
  bool FitsUint256() const { return Sign() >= 0 && BitLen() <= 256; }
  bool FitsUint64() const { return Sign() >= 0 && BitLen() <= 64; }
  uint64_t Low64() const;  // the low 64 bits of the magnitude

  int Sign() const { return v_.sign(); }
  bool IsZero() const { return v_.is_zero(); }
  // Bits in the magnitude (0 for zero).
  unsigned BitLen() const;
  BigInt Abs() const { return BigInt(Raw(abs(v_))); }

  // Minimal big-endian bytes of the magnitude (empty for zero).
  Bytes ToBigEndian() const;
  std::string ToDecimal() const;
  // "0x" and minimal lower-case hex digits ("0x0" for zero, "-0x.." when negative).
  std::string ToHex() const;

  const Raw& raw() const { return v_; }

  friend BigInt operator+(const BigInt& a, const BigInt& b) { return BigInt(Raw(a.v_ + b.v_)); }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { return BigInt(Raw(a.v_ - b.v_)); }
  friend BigInt operator*(const BigInt& a, const BigInt& b) { return BigInt(Raw(a.v_ * b.v_)); }
  // Division truncates towards zero; the remainder takes the dividend's sign. A zero divisor is a
  // broken internal assumption (callers check), reported by an exception from the library.
  friend BigInt operator/(const BigInt& a, const BigInt& b) { return BigInt(Raw(a.v_ / b.v_)); }
  friend BigInt operator%(const BigInt& a, const BigInt& b) { return BigInt(Raw(a.v_ % b.v_)); }
  BigInt operator-() const { return BigInt(Raw(-v_)); }
  friend BigInt operator<<(const BigInt& a, unsigned n) { return BigInt(Raw(a.v_ << n)); }
  friend BigInt operator>>(const BigInt& a, unsigned n) { return BigInt(Raw(a.v_ >> n)); }

  BigInt& operator+=(const BigInt& o) { v_ += o.v_; return *this; }
  BigInt& operator-=(const BigInt& o) { v_ -= o.v_; return *this; }
  BigInt& operator*=(const BigInt& o) { v_ *= o.v_; return *this; }
  BigInt& operator/=(const BigInt& o) { v_ /= o.v_; return *this; }
  BigInt& operator%=(const BigInt& o) { v_ %= o.v_; return *this; }

  friend bool operator==(const BigInt& a, const BigInt& b) { return a.v_ == b.v_; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    const int c = a.v_.compare(b.v_);
    return c < 0 ? std::strong_ordering::less
                 : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  Raw v_;
};

inline BigInt Min(const BigInt& a, const BigInt& b) { return b < a ? b : a; }
inline BigInt Max(const BigInt& a, const BigInt& b) { return a < b ? b : a; }

}  // namespace eth
