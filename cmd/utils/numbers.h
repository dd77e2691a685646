#pragma once
// Parsing of the numeric flag notations.
//
// Integers: an optional sign (signed kinds only), then decimal digits, "0x"/"0X" and hex
// digits, or a leading "0" and octal digits. Big integers: an optional sign, then decimal
// digits or "0x"/"0X" and hex digits; empty text is 0; magnitudes wider than 256 bits are
// refused. Errors carry the text the command line shows after the flag name.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "ethlib/common/bigint.h"
#include "ethlib/common/error.h"

namespace orvane::utils {

eth::Result<int64_t> ParseInt64(std::string_view s);
eth::Result<uint64_t> ParseUint64(std::string_view s);
// ParseBool accepts 1 t T TRUE true True 0 f F FALSE false False.
eth::Result<bool> ParseBool(std::string_view s);
// ParseBig256's only error is "invalid integer syntax".
eth::Result<eth::BigInt> ParseBig256(std::string_view s);
// ParseDuration reads a duration as "5s", "1.5s", "300ms", "1m30s", "2h" (units h, m, s, ms),
// or "0"; it is rounded to whole milliseconds. Error: "invalid duration".
eth::Result<std::chrono::milliseconds> ParseDuration(std::string_view s);

}  // namespace orvane::utils
