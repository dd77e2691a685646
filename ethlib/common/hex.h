#pragma once
// Hexadecimal text <-> bytes.

#include <string>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace eth {

// Hex encodes lower-case, without a prefix.
std::string Hex(BytesView data);
// HexPrefixed encodes lower-case with "0x".
inline std::string HexPrefixed(BytesView data) { return "0x" + Hex(data); }

// FromHex decodes plain hex digits (no prefix, even length).
// Errors: "odd length hex string", "invalid hex character".
Result<Bytes> FromHex(std::string_view s);

// Has0xPrefix reports a leading "0x" or "0X".
inline bool Has0xPrefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// DecodeHexData decodes Ethereum "data" text: a required 0x prefix, even length.
// Errors follow the JSON value conventions:
//   "empty hex string", "hex string without 0x prefix", "hex string of odd length",
//   "invalid hex string".
Result<Bytes> DecodeHexData(std::string_view s);

// FromHexLoose decodes with an optional 0x prefix and an optional odd leading nibble;
// used for test vectors and command-line input.
Result<Bytes> FromHexLoose(std::string_view s);

}  // namespace eth
