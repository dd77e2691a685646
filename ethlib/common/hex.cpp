/*
 * Encodes bytes as hex text and decodes it under three sets of rules. The decoders differ in how
 * they treat the prefix and odd lengths; each settles those first, then hands decodeInto an even
 * run of digits and supplies its own error text.
 */
#include "ethlib/common/hex.h"

namespace eth {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs an even length, since a trailing odd character would be ignored. On failure out is partly
// filled, and callers discard it.
bool decodeInto(std::string_view s, Bytes& out) {
  out.resize(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

std::string Hex(BytesView data) {
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

Result<Bytes> FromHex(std::string_view s) {
  if (s.size() % 2) return Err("odd length hex string");
  Bytes out;
  if (!decodeInto(s, out)) return Err("invalid hex character");
  return out;
}

Result<Bytes> DecodeHexData(std::string_view s) {
  if (s.empty()) return Err("empty hex string");
  if (!Has0xPrefix(s)) return Err("hex string without 0x prefix");
  s.remove_prefix(2);
  if (s.size() % 2) return Err("hex string of odd length");
  Bytes out;
  if (!decodeInto(s, out)) return Err("invalid hex string");
  return out;
}

Result<Bytes> FromHexLoose(std::string_view s) {
  if (Has0xPrefix(s)) s.remove_prefix(2);
  // Declared outside the if because s points into it until decoding ends; "0xabc" becomes "0abc",
  // bytes 0a bc.
  std::string padded;
  if (s.size() % 2) {
    padded = "0" + std::string(s);
    s = padded;
  }
  Bytes out;
  if (!decodeInto(s, out)) return Err("invalid hex character");
  return out;
}

}  // namespace eth
