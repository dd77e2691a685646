#pragma once
// uint256: a fixed 256-bit unsigned integer (four 64-bit limbs, least significant first).
// The EVM word. No heap; every operation wraps modulo 2^256 unless named otherwise.

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth {

struct uint256 {
  uint64_t w[4]{};  // w[0] is the least significant limb

  constexpr uint256() = default;
  constexpr uint256(uint64_t v) : w{v, 0, 0, 0} {}  // NOLINT: implicit by design
  constexpr uint256(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) : w{w0, w1, w2, w3} {}

  static constexpr uint256 Max() { return {~0ull, ~0ull, ~0ull, ~0ull}; }

  // FromBigEndian reads up to 32 bytes; longer input keeps its last 32 bytes.
  static uint256 FromBigEndian(BytesView b);
  static uint256 FromBigEndian(const uint8_t* p, size_t n) { return FromBigEndian(BytesView(p, n)); }
  // FromString parses decimal, or hex with 0x; errors on empty text, bad digits or overflow.
  static Result<uint256> FromString(std::string_view s);

  std::array<uint8_t, 32> ToBigEndian() const;
  void ToBigEndian(uint8_t* out32) const;
  // Minimal big-endian bytes (empty for zero): the RLP integer form.
  Bytes ToMinimalBytes() const;
  std::string ToDecimal() const;
  // "0x" followed by the minimal lower-case hex digits ("0x0" for zero).
  std::string ToHex() const;

  constexpr bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  constexpr explicit operator bool() const { return !IsZero(); }
  constexpr bool FitsUint64() const { return (w[1] | w[2] | w[3]) == 0; }
  constexpr uint64_t Low64() const { return w[0]; }
  // Number of significant bits (0 for zero).
  constexpr unsigned BitLen() const {
    for (int i = 3; i >= 0; --i)
      if (w[i]) return unsigned(64 * i + 64 - std::countl_zero(w[i]));
    return 0;
  }
  constexpr unsigned ByteLen() const { return (BitLen() + 7) / 8; }
  constexpr bool IsNegative() const { return (w[3] >> 63) != 0; }  // as two's complement

  friend constexpr bool operator==(const uint256& a, const uint256& b) {
    return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2] && a.w[3] == b.w[3];
  }
  friend constexpr std::strong_ordering operator<=>(const uint256& a, const uint256& b) {
    for (int i = 3; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }

  friend constexpr uint256 operator+(const uint256& a, const uint256& b) {
    uint256 r;
    unsigned __int128 c = 0;
    for (int i = 0; i < 4; ++i) {
      c += (unsigned __int128)a.w[i] + b.w[i];
      r.w[i] = (uint64_t)c;
      c >>= 64;
    }
    return r;
  }
  friend constexpr uint256 operator-(const uint256& a, const uint256& b) {
    uint256 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      uint64_t d = a.w[i] - b.w[i];
      uint64_t b1 = a.w[i] < b.w[i];
      r.w[i] = d - borrow;
      borrow = b1 | (d < borrow);
    }
    return r;
  }
  constexpr uint256 operator-() const { return uint256() - *this; }
  // Schoolbook rows written out: only the six partial products below the top limb need their
  // high halves, the four that land in it are plain 64-bit multiplications.
  friend constexpr uint256 operator*(const uint256& a, const uint256& b) {
    using u128 = unsigned __int128;
    u128 t = u128(a.w[0]) * b.w[0];
    uint64_t r0 = uint64_t(t);
    t = u128(a.w[0]) * b.w[1] + uint64_t(t >> 64);
    uint64_t r1 = uint64_t(t);
    t = u128(a.w[0]) * b.w[2] + uint64_t(t >> 64);
    uint64_t r2 = uint64_t(t);
    uint64_t r3 = a.w[0] * b.w[3] + uint64_t(t >> 64);

    t = u128(a.w[1]) * b.w[0] + r1;
    r1 = uint64_t(t);
    t = u128(a.w[1]) * b.w[1] + r2 + uint64_t(t >> 64);
    r2 = uint64_t(t);
    r3 += a.w[1] * b.w[2] + uint64_t(t >> 64);

    t = u128(a.w[2]) * b.w[0] + r2;
    r2 = uint64_t(t);
    r3 += a.w[2] * b.w[1] + uint64_t(t >> 64);

    r3 += a.w[3] * b.w[0];
    return {r0, r1, r2, r3};
  }
  // Division by zero yields zero, as in the EVM.
  friend uint256 operator/(const uint256& a, const uint256& b);
  friend uint256 operator%(const uint256& a, const uint256& b);

  friend constexpr uint256 operator&(const uint256& a, const uint256& b) {
    return {a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2], a.w[3] & b.w[3]};
  }
  friend constexpr uint256 operator|(const uint256& a, const uint256& b) {
    return {a.w[0] | b.w[0], a.w[1] | b.w[1], a.w[2] | b.w[2], a.w[3] | b.w[3]};
  }
  friend constexpr uint256 operator^(const uint256& a, const uint256& b) {
    return {a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]};
  }
  constexpr uint256 operator~() const { return {~w[0], ~w[1], ~w[2], ~w[3]}; }

  friend constexpr uint256 operator<<(const uint256& a, unsigned n) {
    if (n >= 256) return {};
    uint256 r;
    unsigned limbs = n / 64, bits = n % 64;
    for (int i = 3; i >= int(limbs); --i) {
      uint64_t v = a.w[i - limbs] << bits;
      if (bits && i - int(limbs) - 1 >= 0) v |= a.w[i - limbs - 1] >> (64 - bits);
      r.w[i] = v;
    }
    return r;
  }
  friend constexpr uint256 operator>>(const uint256& a, unsigned n) {
    if (n >= 256) return {};
    uint256 r;
    unsigned limbs = n / 64, bits = n % 64;
    for (unsigned i = 0; i + limbs < 4; ++i) {
      uint64_t v = a.w[i + limbs] >> bits;
      if (bits && i + limbs + 1 < 4) v |= a.w[i + limbs + 1] << (64 - bits);
      r.w[i] = v;
    }
    return r;
  }

  uint256& operator+=(const uint256& o) { return *this = *this + o; }
  uint256& operator-=(const uint256& o) { return *this = *this - o; }
  uint256& operator*=(const uint256& o) { return *this = *this * o; }
  uint256& operator/=(const uint256& o) { return *this = *this / o; }
  uint256& operator%=(const uint256& o) { return *this = *this % o; }
  uint256& operator&=(const uint256& o) { return *this = *this & o; }
  uint256& operator|=(const uint256& o) { return *this = *this | o; }
  uint256& operator<<=(unsigned n) { return *this = *this << n; }
  uint256& operator>>=(unsigned n) { return *this = *this >> n; }
};

// Quotient and remainder in one pass; b == 0 gives {0, 0}.
struct DivResult {
  uint256 quot, rem;
};
DivResult DivMod(const uint256& a, const uint256& b);

// Overflow-reporting arithmetic for gas and balance checks.
// (out may alias an input.)
inline bool AddOverflow(const uint256& a, const uint256& b, uint256& out) {
  uint256 sum = a + b;
  bool overflow = sum < a;
  out = sum;
  return overflow;
}
inline bool SubUnderflow(const uint256& a, const uint256& b, uint256& out) {
  bool underflow = a < b;
  out = a - b;
  return underflow;
}
bool MulOverflow(const uint256& a, const uint256& b, uint256& out);

// The full 512-bit product, least significant limb first.
std::array<uint64_t, 8> MulFull(const uint256& a, const uint256& b);

// EVM arithmetic (two's complement where signed). All give 0 for a zero modulus.
uint256 SDiv(const uint256& a, const uint256& b);
uint256 SMod(const uint256& a, const uint256& b);
uint256 AddMod(const uint256& a, const uint256& b, const uint256& m);
uint256 MulMod(const uint256& a, const uint256& b, const uint256& m);
uint256 Exp(uint256 base, uint256 exponent);
uint256 SignExtend(const uint256& byteIndex, const uint256& x);
uint256 Byte(const uint256& index, const uint256& x);  // index 0 is the most significant byte
uint256 Sar(const uint256& shift, const uint256& x);
inline uint256 Shl(const uint256& shift, const uint256& x) {
  return shift.FitsUint64() && shift.w[0] < 256 ? x << unsigned(shift.w[0]) : uint256();
}
inline uint256 Shr(const uint256& shift, const uint256& x) {
  return shift.FitsUint64() && shift.w[0] < 256 ? x >> unsigned(shift.w[0]) : uint256();
}
inline bool SLt(const uint256& a, const uint256& b) {
  bool an = a.IsNegative(), bn = b.IsNegative();
  return an != bn ? an : a < b;
}
inline bool SGt(const uint256& a, const uint256& b) { return SLt(b, a); }

}  // namespace eth
