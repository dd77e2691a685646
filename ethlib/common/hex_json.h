#pragma once
// Hex text as JSON documents (genesis files, configuration) carry it, with the reader's messages:
//   "missing 0x prefix for hex data", "hex string has odd length", "invalid hex",
//   "hex string has length %d, want %d for %s" (digits given, digits wanted, kind of value).

#include <string>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth {

// ParseHexData reads a byte string: empty text is empty data; otherwise "0x"/"0X" and an even
// number of hex digits.
Result<Bytes> ParseHexData(std::string_view text);

// ParseFixedHexInto reads exactly out.size() bytes written as 2 * size() digits; the prefix is
// optional only when requirePrefix is false (map keys such as genesis alloc addresses).
Status ParseFixedHexInto(std::string_view text, std::string_view kind, bool requirePrefix,
                         std::span<uint8_t> out);

template <typename Fixed>
Result<Fixed> ParseFixedHex(std::string_view text, std::string_view kind, bool requirePrefix = true) {
  Fixed f;
  if (auto st = ParseFixedHexInto(text, kind, requirePrefix, std::span<uint8_t>(f.data(), f.size())); !st)
    return std::unexpected(st.error());
  return f;
}

}  // namespace eth
