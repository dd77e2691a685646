#pragma once
// Errors are values: an Error carries its text and, where callers act on it, its kind;
// Result<T> is T or an Error.

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace eth {

// ErrorKind marks the few failures that callers act on, so that none of them has to recognise
// an error by its text (which a wrapper may extend and another layer may happen to share).
enum class ErrorKind : uint8_t {
  kGeneric,
  kMissingTrieNode,         // a trie node or state the database does not hold
  kEndOfStream,             // the input ended cleanly between two items
  kUnexpectedEndOfStream,   // the input ended inside an item
  kInvalidPublicKey,        // bytes that are not a point of the curve
  kEcies,                   // an ECIES message that does not decrypt with the key
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kGeneric;
  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  Error(ErrorKind k, std::string m) : message(std::move(m)), kind(k) {}
  const std::string& what() const { return message; }
  bool Is(ErrorKind k) const { return kind == k; }
  bool operator==(const Error&) const = default;
};

// Result<T> is T or an Error. It may not be dropped unread: a failure that nobody looks at is a
// failure reported as success. A caller that truly has nothing to do about one says so with
// (void).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using base = std::expected<T, Error>;

 public:
  using base::base;
  using base::operator=;
  constexpr Result() = default;
  constexpr Result(const base& other) : base(other) {}  // NOLINT: the plain form converts
  constexpr Result(base&& other) : base(std::move(other)) {}  // NOLINT
  // Without this the standard's value comparison would take the other Result for a value.
  template <class L, class R>
    requires std::same_as<L, Result> && std::same_as<R, Result>
  friend constexpr bool operator==(const L& a, const R& b) {
    return static_cast<const base&>(a) == static_cast<const base&>(b);
  }
};

// Status is the result of an operation that yields nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Err(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}

}  // namespace eth
