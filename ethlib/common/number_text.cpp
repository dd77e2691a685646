/*
 * Reads integers written in decimal or prefixed hex, as uint64_t or BigInt. The two
 * optional-returning parsers decide what is accepted; the ParseHexOrDecimal pair turns their
 * refusal into a message that quotes the text.
 */
#include "ethlib/common/number_text.h"

#include "ethlib/common/hex.h"
#include "ethlib/common/quote_text.h"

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
    // Tested before multiplying, since v * base + d could wrap. With v at 1844674407370955161 in
    // base 10, a next digit of 5 passes, while 6 lowers the quotient to 1844674407370955160 and is
    // refused.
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

Result<uint64_t> ParseHexOrDecimal64(std::string_view text) {
  if (auto v = ParseUint64Text(text)) return *v;
  return Err("invalid hex or decimal integer " + QuoteText(text));
}

Result<BigInt> ParseHexOrDecimal256(std::string_view text) {
  if (auto v = ParseBig256Text(text)) return *v;
  return Err("invalid hex or decimal integer " + QuoteText(text));
}

}  // namespace eth
