/*
 * Converts between C++ values and the hex text used in JSON-RPC parameters. Both quantity decoders
 * first pass one shared text check and then fold the digits it returns four bits at a time, so
 * their loops need no error handling. Data goes through the common hex decoder, whose failure
 * becomes an invalid-params error.
 */
#include "ethlib/rpc/hexutil.h"

#include "ethlib/common/hex.h"

namespace eth::rpc {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// quantityDigits checks the text form shared by every quantity and returns its digits.
RpcResult<std::string_view> quantityDigits(const json& v, size_t max_bits) {
  if (!v.is_string()) return InvalidParams("json: cannot unmarshal non-string into quantity");
  const auto& s = v.get_ref<const std::string&>();
  if (!Has0xPrefix(s)) return InvalidParams("hex string without 0x prefix");
  // The view points into the string held by v, so v must outlive the returned digits.
  std::string_view d = std::string_view(s).substr(2);
  if (d.empty()) return InvalidParams("hex string \"0x\"");
  if (d.size() > 1 && d[0] == '0') return InvalidParams("hex number with leading zero digits");
  for (char c : d) {
    if (nibble(c) < 0) return InvalidParams("invalid hex string");
  }
  // Leading zeros are already refused, so the digit count bounds the value: 64 bits allow 64 / 4 =
  // 16 digits, and the decoders' shifts cannot lose high bits.
  if (d.size() > max_bits / 4) return InvalidParams("hex number > " + std::to_string(max_bits) + " bits");
  return d;
}

}  // namespace

std::string EncodeQuantity(uint64_t v) { return uint256(v).ToHex(); }
std::string EncodeQuantity(const uint256& v) { return v.ToHex(); }
std::string EncodeData(BytesView data) { return HexPrefixed(data); }

RpcResult<uint64_t> DecodeQuantity64(const json& v) {
  auto d = quantityDigits(v, 64);
  if (!d) return std::unexpected(d.error());
  uint64_t out = 0;
  // For "0x1f", out goes from 0 to 1 and then to 1 * 16 + 15 = 31.
  for (char c : *d) out = (out << 4) | static_cast<uint64_t>(nibble(c));
  return out;
}

RpcResult<uint256> DecodeQuantity256(const json& v) {
  auto d = quantityDigits(v, 256);
  if (!d) return std::unexpected(d.error());
  uint256 out;
  for (char c : *d) out = (out << 4) | uint256(static_cast<uint64_t>(nibble(c)));
  return out;
}

RpcResult<Bytes> DecodeData(const json& v) {
  if (!v.is_string()) return InvalidParams("json: cannot unmarshal non-string into data");
  auto b = DecodeHexData(v.get_ref<const std::string&>());
  if (!b) return InvalidParams(b.error().message);
  return *b;
}

}  // namespace eth::rpc
