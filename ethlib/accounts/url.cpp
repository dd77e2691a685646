#include "ethlib/accounts/url.h"

namespace eth::accounts {

std::string URL::String() const {
  if (scheme.empty()) return path;
  return scheme + "://" + path;
}

std::string URL::TerminalString() const {
  std::string s = String();
  if (s.size() > 32) return s.substr(0, 31) + "\u2026";
  return s;
}

Result<URL> ParseURL(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return Err("protocol scheme missing");
  return URL{text.substr(0, sep), text.substr(sep + 3)};
}

}  // namespace eth::accounts
