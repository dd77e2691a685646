#pragma once
// The parts of an http:// or ws:// address that the clients need.

#include <string>

#include "ethlib/common/error.h"

namespace eth::rpc {

struct Url {
  std::string scheme;
  std::string host;
  std::string port;
  std::string target = "/";
};

// ParseUrl accepts scheme://host[:port][/path]; the port defaults to 80 (http, ws) or 443.
Result<Url> ParseUrl(const std::string& text);

}  // namespace eth::rpc
