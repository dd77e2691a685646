#include "ethlib/log/value.h"

namespace eth::log {

Value Value::Resolve() const {
  Value v = *this;
  // A lazy value may itself produce a lazy value; a bounded loop keeps a cycle from hanging.
  for (int i = 0; i < 16 && v.kind() == Kind::Lazy; ++i) {
    const auto& fn = std::get<8>(v.v_).fn;
    v = fn ? fn() : Value();
  }
  if (v.kind() == Kind::Lazy) return Value();
  return v;
}

namespace {

// fraction writes v / 10^prec with the fraction's trailing zeros (and a bare '.') dropped.
std::string fraction(uint64_t v, int prec) {
  uint64_t div = 1;
  for (int i = 0; i < prec; ++i) div *= 10;
  std::string out = std::to_string(v / div);
  uint64_t frac = v % div;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    digits.insert(0, size_t(prec) - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string Value::DurationText(int64_t ns) {
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(u, 3) + "\u00b5s";
  if (u < 1000000000) return sign + fraction(u, 6) + "ms";
  uint64_t secs = u / 1000000000;
  uint64_t h = secs / 3600;
  uint64_t m = secs / 60 % 60;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  if (h || m) out += std::to_string(m) + "m";
  return out + fraction(u % 60000000000ull, 9) + "s";
}

std::string Value::BytesText(std::span<const uint8_t> b) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + b.size() * 2);
  for (uint8_t c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace eth::log
