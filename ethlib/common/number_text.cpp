#include "ethlib/common/number_text.h"

#include <cstdio>

#include "ethlib/common/hex.h"

namespace eth {

std::optional<uint64_t> ParseUint64Text(std::string_view text) {
  if (text.empty()) return uint64_t{0};
  unsigned base = 10;
  if (Has0xPrefix(text)) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    if (v > (~uint64_t{0} - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

std::optional<BigInt> ParseBig256Text(std::string_view text) {
  if (text.empty()) return BigInt(0);
  auto v = BigInt::FromString(text);
  if (!v || v->BitLen() > 256) return std::nullopt;
  return *v;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v", kLetters = "abfnrtv";
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (auto at = kNamed.find(char(c)); c != 0 && at != std::string_view::npos) {
      out += '\\';
      out += kLetters[at];
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

Result<uint64_t> ParseHexOrDecimal64(std::string_view text) {
  if (auto v = ParseUint64Text(text)) return *v;
  return Err("invalid hex or decimal integer " + QuoteText(text));
}

Result<BigInt> ParseHexOrDecimal256(std::string_view text) {
  if (auto v = ParseBig256Text(text)) return *v;
  return Err("invalid hex or decimal integer " + QuoteText(text));
}

}  // namespace eth
