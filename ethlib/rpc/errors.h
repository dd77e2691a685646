#pragma once
// JSON-RPC 2.0 error objects as values: a code, a message and optional data.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace eth::rpc {

using json = nlohmann::json;

// Codes of the JSON-RPC 2.0 error object, plus the server-defined range the Ethereum API uses.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerError = -32000;      // a method's own failure
inline constexpr int kLimitExceeded = -32005;    // too much work queued on one connection
// Code carried by failures that never reached a server (closed client, broken connection).
inline constexpr int kClientError = 0;

struct RpcError {
  int code = kServerError;
  std::string message;
  std::optional<json> data;

  RpcError() = default;
  RpcError(int c, std::string m) : code(c), message(std::move(m)) {}
  RpcError(int c, std::string m, json d) : code(c), message(std::move(m)), data(std::move(d)) {}
  bool operator==(const RpcError&) const = default;
};

template <typename T>
using RpcResult = std::expected<T, RpcError>;

inline std::unexpected<RpcError> RpcErr(int code, std::string message) {
  return std::unexpected<RpcError>(RpcError(code, std::move(message)));
}
// A method's own failure (code -32000), the usual way handlers refuse.
inline std::unexpected<RpcError> RpcErr(std::string message) {
  return RpcErr(kServerError, std::move(message));
}
inline std::unexpected<RpcError> InvalidParams(std::string message) {
  return RpcErr(kInvalidParams, std::move(message));
}
inline RpcError MethodNotFound(const std::string& method) {
  return RpcError(kMethodNotFound, "the method " + method + " does not exist/is not available");
}

}  // namespace eth::rpc
