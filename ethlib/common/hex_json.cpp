/*
 * Turns hex text from JSON into bytes, either of free length or filling a span whose size the
 * caller fixes. Both readers pass the text through checkText, which settles prefix and parity,
 * before FromHex sees the bare digits. What FromHex still refuses is therefore reported as
 * "invalid hex".
 */
#include "ethlib/common/hex_json.h"

#include "ethlib/common/hex.h"

namespace eth {
namespace {

// checkText strips the prefix and checks the digit count's parity.
Result<std::string_view> checkText(std::string_view text, bool requirePrefix) {
  if (Has0xPrefix(text)) {
    text.remove_prefix(2);
  } else if (requirePrefix) {
    return Err("missing 0x prefix for hex data");
  }
  if (text.size() % 2) return Err("hex string has odd length");
  return text;
}

}  // namespace

Result<Bytes> ParseHexData(std::string_view text) {
  // Must precede checkText, which would reject empty text for its missing prefix.
  if (text.empty()) return Bytes{};
  auto digits = checkText(text, true);
  if (!digits) return std::unexpected(digits.error());
  auto out = FromHex(*digits);
  if (!out) return Err("invalid hex");
  return out;
}

Status ParseFixedHexInto(std::string_view text, std::string_view kind, bool requirePrefix,
                         std::span<uint8_t> out) {
  auto digits = checkText(text, requirePrefix);
  if (!digits) return std::unexpected(digits.error());
  if (digits->size() != out.size() * 2) {
    return Err("hex string has length " + std::to_string(digits->size()) + ", want " +
               std::to_string(out.size() * 2) + " for " + std::string(kind));
  }
  // out is written after the last check, so an error leaves it unchanged.
  auto bytes = FromHex(*digits);
  if (!bytes) return Err("invalid hex");
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

}  // namespace eth
