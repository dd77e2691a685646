#pragma once
// Arguments of the URI form of the RPC: query strings and form bodies (percent-encoded), and the
// values in them: byte strings as 0x-prefixed hex or a quoted string, numbers bare or quoted.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace orvane::devnet {

using Args = std::map<std::string, std::string>;

// ParseForm reads "a=1&b=2" (application/x-www-form-urlencoded) into `out`; later names win.
eth::Status ParseForm(std::string_view text, Args& out);
eth::Result<std::string> PercentDecode(std::string_view text);

eth::Result<eth::Bytes> BytesArg(std::string_view value);
eth::Result<uint64_t> UintArg(std::string_view value);

}  // namespace orvane::devnet
