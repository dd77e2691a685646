#pragma once
// Integers written as text in JSON documents and flags: decimal digits, or "0x"/"0X" and hex
// digits; the empty text is 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ethlib/common/bigint.h"
#include "ethlib/common/error.h"

namespace eth {

// ParseUint64Text: unsigned, at most 64 bits. ParseBig256Text: an optional sign, magnitude at
// most 256 bits. Both return nothing for any other text.
std::optional<uint64_t> ParseUint64Text(std::string_view text);
std::optional<BigInt> ParseBig256Text(std::string_view text);

// The JSON readers' forms, failing with "invalid hex or decimal integer %q".
Result<uint64_t> ParseHexOrDecimal64(std::string_view text);
Result<BigInt> ParseHexOrDecimal256(std::string_view text);

}  // namespace eth
