#pragma once
// The location of an account's backing store: a scheme ("keystore") and a path, written as
// scheme "://" path. Key-store URLs compare by scheme, then path, which orders key files by path.

#include <compare>
#include <string>

#include "ethlib/common/error.h"

namespace eth::accounts {

inline constexpr const char* kKeyStoreScheme = "keystore";

struct URL {
  std::string scheme;
  std::string path;

  bool empty() const { return scheme.empty() && path.empty(); }
  // String is the full text; an URL without scheme is just its path.
  std::string String() const;
  // TerminalString shortens long URLs for log lines: the first 31 bytes and "…" past 32 bytes.
  std::string TerminalString() const;

  auto operator<=>(const URL&) const = default;
  bool operator==(const URL&) const = default;
};

// ParseURL splits "scheme://path". Errors: "protocol scheme missing".
Result<URL> ParseURL(const std::string& text);

}  // namespace eth::accounts
