#pragma once
// HTTPClient: the one operation the node needs of the consensus node's RPC endpoint.

#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace orvane::rpcclient {

// Arg is one named argument: a byte string (sent as 0x and upper-case hex) or any JSON value
// (sent as its JSON text, so a string keeps its quotes).
using Arg = std::variant<eth::Bytes, nlohmann::json>;
using Args = std::map<std::string, Arg>;

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Call runs method with args and returns the answer's "result" (null when the answer had
  // none), or the failure: transport, unreadable answer, or the answer's error text.
  virtual eth::Result<nlohmann::json> Call(const std::string& method, const Args& args) = 0;
};

}  // namespace orvane::rpcclient
