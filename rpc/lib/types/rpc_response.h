#pragma once
// RPCResponse: the answer of the consensus node's RPC endpoint, a JSON object that carries either
// a result or an error text.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"

namespace orvane::rpctypes {

struct RPCResponse {
  std::string JSONRPC;                   // "jsonrpc", not read
  std::string ID;                        // "id", not read
  std::optional<nlohmann::json> Result;  // "result"; absent when the key is missing
  std::string Error;                     // "error"; non-empty means the call failed
};

// UnmarshalRPCResponse parses body as an answer object. Other keys are ignored and absent keys
// leave their field empty; "jsonrpc", "id" and "error" must be strings (or null) when present.
eth::Result<RPCResponse> UnmarshalRPCResponse(std::string_view body);

}  // namespace orvane::rpctypes
