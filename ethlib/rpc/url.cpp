/*
 * Splits an address into scheme, host, port and target from left to right, without checking that
 * the scheme is a known one.
 */
#include "ethlib/rpc/url.h"

namespace eth::rpc {

Result<Url> ParseUrl(const std::string& text) {
  Url u;
  auto sep = text.find("://");
  if (sep == std::string::npos) return Err("invalid URL \"" + text + "\": missing scheme");
  u.scheme = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash != std::string::npos) {
    u.target = rest.substr(slash);
    rest = rest.substr(0, slash);
  }
  // Brackets keep the colons of an IPv6 host apart from the port: "[::1]:8545" gives host "::1"
  // and port "8545".
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return Err("invalid URL \"" + text + "\": bad IPv6 host");
    u.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') u.port = rest.substr(1);
  } else {
    auto colon = rest.rfind(':');
    u.host = rest.substr(0, colon);
    if (colon != std::string::npos) u.port = rest.substr(colon + 1);
  }
  if (u.host.empty()) return Err("invalid URL \"" + text + "\": missing host");
  if (u.port.empty()) u.port = (u.scheme == "https" || u.scheme == "wss") ? "443" : "80";
  return u;
}

}  // namespace eth::rpc
