/*
 * Matches a request's origin against an allowed list; an empty list refuses every non-empty
 * origin.
 */
#include "ethlib/rpc/endpoint.h"

#include <algorithm>
#include <cctype>

namespace eth::rpc {

bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty()) return true;
  auto same = [&](const std::string& a) {
    // Sizes must match first, because this form of std::equal would read past a shorter origin.
    return a.size() == origin.size() &&
           std::equal(a.begin(), a.end(), origin.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return a == "*" || same(a); });
}

}  // namespace eth::rpc
