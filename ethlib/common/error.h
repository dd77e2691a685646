#pragma once
// Errors are values: an Error carries its text; Result<T> is T or an Error.

#include <expected>
#include <string>
#include <utility>

namespace eth {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Status is the result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace eth
