/*
 * Parses the text of flag values into integers, booleans, 256-bit numbers and durations. The
 * 64-bit parsers share parseMagnitude, which handles the base prefix and overflow, while
 * ParseInt64 adds the sign around it. Failures come back as error results, and no parser accepts
 * trailing characters.
 */
#include "cmd/utils/numbers.h"

#include <charconv>
#include <limits>
#include <string>

namespace orvane::utils {

namespace {

// 99 is above every base used here, so one comparison with the base rejects both foreign
// characters and digits too large for the notation.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// parseMagnitude reads an unsigned integer in one of the three notations; out-of-range is
// reported separately from bad syntax.
eth::Result<uint64_t> parseMagnitude(std::string_view s) {
  if (s.empty()) return eth::Err("parse error");
  unsigned base = 10;
  // "0x1F" is 31 and "010" is octal 8. A lone "0" is too short for either prefix and is read as
  // decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return eth::Err("parse error");
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= int(base)) return eth::Err("parse error");
    // Tested before multiplying, since the product would wrap. In base 10, 1844674407370955161 may
    // still take a 5 but not a 6. The loop goes on after an overflow, so a bad digit later on is
    // still reported as a parse error.
    if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / base) overflow = true;
    v = v * base + uint64_t(d);
  }
  if (overflow) return eth::Err("value out of range");
  return v;
}

}  // namespace

eth::Result<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto m = parseMagnitude(s);
  if (!m) return std::unexpected(m.error());
  // The negative range reaches one further, to 2^63. That magnitude has no positive int64_t to
  // negate, so the minimum is returned directly.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (*m > limit) return eth::Err("value out of range");
  if (neg) return *m == limit ? std::numeric_limits<int64_t>::min() : -int64_t(*m);
  return int64_t(*m);
}

// No sign is accepted here: '+' and '-' fail as digits.
eth::Result<uint64_t> ParseUint64(std::string_view s) { return parseMagnitude(s); }

eth::Result<bool> ParseBool(std::string_view s) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return eth::Err("parse error");
}

eth::Result<eth::BigInt> ParseBig256(std::string_view s) {
  // Empty text means zero here, whereas the 64-bit parsers reject it.
  if (s.empty()) return eth::BigInt(0);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  if (s.empty()) return eth::Err("invalid integer syntax");
  for (char c : s)
    if (digitValue(c) >= (hex ? 16 : 10)) return eth::Err("invalid integer syntax");
  auto v = eth::BigInt::FromString(hex ? "0x" + std::string(s) : std::string(s));
  // The size is checked on the magnitude, before the sign is applied, so negative values may use
  // all 256 bits too.
  if (!v || v->BitLen() > 256) return eth::Err("invalid integer syntax");
  return neg ? -*v : *v;
}

eth::Result<std::chrono::milliseconds> ParseDuration(std::string_view s) {
  const auto bad = eth::Err("invalid duration");
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return bad;
  double total = 0;  // milliseconds
  // Each round takes one number and its unit: "1h30m" adds 3600000 and 1800000 to give 5400000
  // milliseconds.
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    // A missing number ends up here, and so does a sign, so negative durations are rejected.
    if (i == 0) return bad;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + i, value, std::chars_format::fixed);
    // The scan above accepts several dots, but from_chars stops at the second one, so "1.2.3s"
    // fails here.
    if (ec != std::errc() || end != s.data() + i) return bad;
    s.remove_prefix(i);
    double unit = 0;
    // "ms" has to be tried before "m", or "5ms" would be read as five minutes followed by a stray
    // "s".
    if (s.starts_with("ms")) {
      unit = 1, s.remove_prefix(2);
    } else if (s.starts_with("s")) {
      unit = 1000, s.remove_prefix(1);
    } else if (s.starts_with("m")) {
      unit = 60'000, s.remove_prefix(1);
    } else if (s.starts_with("h")) {
      unit = 3'600'000, s.remove_prefix(1);
    } else {
      return bad;
    }
    total += value * unit;
  }
  // Keeps the total well inside int64_t, since converting a double that is out of range is
  // undefined.
  if (total > double(std::numeric_limits<int64_t>::max() / 2)) return bad;
  // Adding a half rounds to the nearest millisecond, so "1.5ms" gives 2.
  return std::chrono::milliseconds(int64_t(total + 0.5));
}

}  // namespace orvane::utils
