#include "ethlib/common/uint256.h"

#include <algorithm>
#include <cstring>

namespace eth {
namespace {

using u128 = unsigned __int128;

// udiv128 divides hi:lo by d; the caller guarantees hi < d, so the quotient fits 64 bits. The
// compiler's generic 128-bit division is a library call several times slower than one divq.
inline uint64_t udiv128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %[d]" : "=a"(q), "=d"(r) : [d] "r"(d), "a"(lo), "d"(hi));
  *rem = r;
  return q;
#else
  const u128 n = (u128(hi) << 64) | lo;
  *rem = uint64_t(n % d);
  return uint64_t(n / d);
#endif
}

// Divisor divides two limbs by one normalised limb (top bit set) through its precomputed
// reciprocal (Moller and Granlund, "Improved division by invariant integers", 2011): two
// multiplications per quotient limb instead of a divq.
struct Divisor {
  uint64_t d, inv;
  explicit Divisor(uint64_t normalised) : d(normalised) {
    uint64_t unused;
    inv = udiv128(~d, ~uint64_t{0}, d, &unused);  // floor((2^128 - 1) / d) - 2^64
  }
  // Requires u1 < d.
  uint64_t DivRem(uint64_t u1, uint64_t u0, uint64_t* rem) const {
    const u128 p = u128(inv) * u1 + ((u128(u1) << 64) | u0);
    uint64_t q1 = uint64_t(p >> 64) + 1;
    const uint64_t q0 = uint64_t(p);
    uint64_t r = u0 - q1 * d;
    if (r > q0) {
      --q1;
      r += d;
    }
    if (r >= d) [[unlikely]] {
      ++q1;
      r -= d;
    }
    *rem = r;
    return q1;
  }
};

int significantLimbs(const uint64_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// shiftedIn is the top s bits of lo moved to the bottom, zero when s is 0 (a shift by 64 would
// be undefined).
inline uint64_t shiftedIn(uint64_t lo, unsigned s) { return (lo >> 1) >> (63 - s); }

// divLimbsN: Knuth's algorithm D for a divisor of exactly N significant limbs (fixed so every
// inner loop unrolls). u has m limbs, m >= N; q receives m-N+1 limbs and r receives N limbs
// (either may be null).
template <int N>
void divLimbsN(const uint64_t* u, int m, const uint64_t* v, uint64_t* q, uint64_t* r) {
  constexpr int n = N;
  // Normalise so the divisor's top bit is set.
  unsigned s = unsigned(std::countl_zero(v[n - 1]));
  uint64_t vn[n], un[17];
#pragma GCC unroll 4
  for (int i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | shiftedIn(v[i - 1], s);
  vn[0] = v[0] << s;
  un[m] = shiftedIn(u[m - 1], s);
  for (int i = m - 1; i > 0; --i) un[i] = (u[i] << s) | shiftedIn(u[i - 1], s);
  un[0] = u[0] << s;
  const Divisor divisor(vn[n - 1]);

  if constexpr (n == 1) {
    uint64_t rem = un[m];  // below the divisor: it holds only the bits shifted out
    for (int i = m - 1; i >= 0; --i) {
      const uint64_t qi = divisor.DivRem(rem, un[i], &rem);
      if (q) q[i] = qi;
    }
    if (r) r[0] = rem >> s;
  } else {

  for (int j = m - n; j >= 0; --j) {
    // Estimate the quotient digit from the top two limbs; it is at most two too large. The top
    // limb never exceeds the divisor's, and when equal the digit is capped at 2^64 - 1.
    uint64_t qhat;
    u128 rhat;
    if (un[j + n] >= vn[n - 1]) {
      qhat = ~uint64_t{0};
      rhat = u128(un[j + n - 1]) + vn[n - 1];  // (top:next) - qhat * vn[n-1]
    } else {
      uint64_t r64;
      qhat = divisor.DivRem(un[j + n], un[j + n - 1], &r64);
      rhat = r64;
    }
    while (!(rhat >> 64) && u128(qhat) * vn[n - 2] > ((rhat << 64) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
    }
    // Subtract qhat times the divisor from the window un[j .. j+n].
    uint64_t carry = 0, borrow = 0;
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
      const u128 p = u128(qhat) * vn[i] + carry;
      carry = uint64_t(p >> 64);
      const u128 d = u128(un[i + j]) - uint64_t(p) - borrow;
      un[i + j] = uint64_t(d);
      borrow = uint64_t(d >> 64) & 1;
    }
    const u128 d = u128(un[j + n]) - carry - borrow;
    un[j + n] = uint64_t(d);
    if (d >> 64) {
      // qhat was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
#pragma GCC unroll 4
      for (int i = 0; i < n; ++i) {
        const u128 sum = u128(un[i + j]) + vn[i] + c;
        un[i + j] = uint64_t(sum);
        c = uint64_t(sum >> 64);
      }
      un[j + n] += c;
    }
    if (q) q[j] = qhat;
  }
  if (r) {
    for (int i = 0; i < n - 1; ++i) r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
    r[n - 1] = un[n - 1] >> s;
  }
  }
}

// divLimbs: u has m limbs, v has n significant limbs (v[n-1] != 0), 1 <= n <= 4, m >= n.
void divLimbs(const uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q, uint64_t* r) {
  switch (n) {
    case 1: return divLimbsN<1>(u, m, v, q, r);
    case 2: return divLimbsN<2>(u, m, v, q, r);
    case 3: return divLimbsN<3>(u, m, v, q, r);
    default: return divLimbsN<4>(u, m, v, q, r);
  }
}

// reduce returns x (count limbs) modulo m.
uint256 reduce(const uint64_t* x, int count, const uint256& m) {
  int n = significantLimbs(m.w, 4);
  int xm = significantLimbs(x, count);
  uint256 r;
  if (xm < n) {
    std::memcpy(r.w, x, sizeof(uint64_t) * xm);
    return r;
  }
  divLimbs(x, xm, m.w, n, nullptr, r.w);
  return r;
}

}  // namespace

DivResult DivMod(const uint256& a, const uint256& b) {
  DivResult res;
  int n = significantLimbs(b.w, 4);
  if (n == 0) return res;
  if (a < b) {
    res.rem = a;
    return res;
  }
  int m = significantLimbs(a.w, 4);
  divLimbs(a.w, m, b.w, n, res.quot.w, res.rem.w);
  return res;
}

uint256 operator/(const uint256& a, const uint256& b) {
  if (a.FitsUint64() && b.FitsUint64()) return b.w[0] ? uint256(a.w[0] / b.w[0]) : uint256();
  return DivMod(a, b).quot;
}
uint256 operator%(const uint256& a, const uint256& b) {
  if (a.FitsUint64() && b.FitsUint64()) return b.w[0] ? uint256(a.w[0] % b.w[0]) : uint256();
  return DivMod(a, b).rem;
}

std::array<uint64_t, 8> MulFull(const uint256& a, const uint256& b) {
  std::array<uint64_t, 8> r{};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      u128 t = u128(a.w[i]) * b.w[j] + r[i + j] + carry;
      r[i + j] = uint64_t(t);
      carry = uint64_t(t >> 64);
    }
    r[i + 4] = carry;
  }
  return r;
}

bool MulOverflow(const uint256& a, const uint256& b, uint256& out) {
  auto full = MulFull(a, b);
  std::memcpy(out.w, full.data(), 32);
  return (full[4] | full[5] | full[6] | full[7]) != 0;
}

uint256 SDiv(const uint256& a, const uint256& b) {
  if (b.IsZero()) return {};
  bool an = a.IsNegative(), bn = b.IsNegative();
  uint256 q = (an ? -a : a) / (bn ? -b : b);
  return an != bn ? -q : q;
}

uint256 SMod(const uint256& a, const uint256& b) {
  if (b.IsZero()) return {};
  bool an = a.IsNegative();
  uint256 r = (an ? -a : a) % (b.IsNegative() ? -b : b);
  return an ? -r : r;
}

uint256 AddMod(const uint256& a, const uint256& b, const uint256& m) {
  if (m.IsZero()) return {};
  uint64_t s[5];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += u128(a.w[i]) + b.w[i];
    s[i] = uint64_t(c);
    c >>= 64;
  }
  s[4] = uint64_t(c);
  return reduce(s, 5, m);
}

uint256 MulMod(const uint256& a, const uint256& b, const uint256& m) {
  if (m.IsZero()) return {};
  auto p = MulFull(a, b);
  return reduce(p.data(), 8, m);
}

uint256 Exp(uint256 base, uint256 exponent) {
  uint256 result = 1;
  while (!exponent.IsZero()) {
    if (exponent.w[0] & 1) result *= base;
    exponent >>= 1;
    if (!exponent.IsZero()) base *= base;
  }
  return result;
}

uint256 SignExtend(const uint256& byteIndex, const uint256& x) {
  if (!byteIndex.FitsUint64() || byteIndex.w[0] >= 31) return x;
  unsigned bit = unsigned(byteIndex.w[0]) * 8 + 7;
  uint256 mask = (uint256(1) << bit) - 1;  // bits below the sign bit
  bool negative = !((x >> bit) & 1).IsZero();
  return negative ? (x | ~mask) : (x & mask);
}

uint256 Byte(const uint256& index, const uint256& x) {
  if (!index.FitsUint64() || index.w[0] >= 32) return {};
  unsigned shift = (31 - unsigned(index.w[0])) * 8;
  return (x >> shift) & uint256(0xff);
}

uint256 Sar(const uint256& shift, const uint256& x) {
  bool negative = x.IsNegative();
  if (!shift.FitsUint64() || shift.w[0] >= 256) return negative ? uint256::Max() : uint256();
  unsigned n = unsigned(shift.w[0]);
  uint256 r = x >> n;
  if (negative && n) r |= ~(uint256::Max() >> n);
  return r;
}

uint256 uint256::FromBigEndian(BytesView b) {
  if (b.size() > 32) b = b.subspan(b.size() - 32);
  uint256 r;
  size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    size_t pos = n - 1 - i;  // byte significance
    r.w[pos / 8] |= uint64_t(b[i]) << (8 * (pos % 8));
  }
  return r;
}

void uint256::ToBigEndian(uint8_t* out) const {
  for (int i = 0; i < 4; ++i) {
    uint64_t v = w[3 - i];
    for (int j = 0; j < 8; ++j) out[i * 8 + j] = uint8_t(v >> (56 - 8 * j));
  }
}

std::array<uint8_t, 32> uint256::ToBigEndian() const {
  std::array<uint8_t, 32> out;
  ToBigEndian(out.data());
  return out;
}

Bytes uint256::ToMinimalBytes() const {
  auto be = ToBigEndian();
  unsigned n = ByteLen();
  return Bytes(be.end() - n, be.end());
}

std::string uint256::ToDecimal() const {
  if (IsZero()) return "0";
  if (FitsUint64()) return std::to_string(w[0]);  // most amounts: no long division
  std::string s;
  uint256 v = *this;
  const uint256 chunk = uint256(10'000'000'000'000'000'000ull);  // 10^19
  while (!v.IsZero()) {
    auto [q, r] = DivMod(v, chunk);
    std::string part = std::to_string(r.w[0]);
    v = q;
    if (!v.IsZero()) part.insert(0, 19 - part.size(), '0');
    s.insert(0, part);
  }
  return s;
}

std::string uint256::ToHex() const {
  static constexpr char digits[] = "0123456789abcdef";
  if (IsZero()) return "0x0";
  std::string s;
  for (int i = int(BitLen() + 3) / 4 - 1; i >= 0; --i) {
    s.push_back(digits[(w[i / 16] >> (4 * (i % 16))) & 15]);
  }
  return "0x" + s;
}

Result<uint256> uint256::FromString(std::string_view s) {
  if (s.empty()) return Err("empty number");
  uint256 r;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.empty()) return Err("empty hex number");
    for (char c : s) {
      int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return Err("invalid hex digit");
      if (r.w[3] >> 60) return Err("number exceeds 256 bits");
      r = (r << 4) | uint256(uint64_t(d));
    }
    return r;
  }
  for (char c : s) {
    if (c < '0' || c > '9') return Err("invalid decimal digit");
    uint256 next;
    if (MulOverflow(r, 10, next) || AddOverflow(next, uint64_t(c - '0'), next))
      return Err("number exceeds 256 bits");
    r = next;
  }
  return r;
}

}  // namespace eth
