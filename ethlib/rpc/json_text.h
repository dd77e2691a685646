#pragma once
// Reading and writing JSON text at the transport boundary, with bounds against hostile input.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/rpc/errors.h"

namespace eth::rpc {

// Default bounds shared by every transport.
inline constexpr size_t kMaxRequestBytes = 5 * 1024 * 1024;
inline constexpr size_t kMaxJsonDepth = 128;

// ParseMessage parses one complete JSON text. It refuses nesting deeper than max_depth before the
// parser sees the text, and invalid UTF-8 inside strings; the error is a parse error (-32700).
RpcResult<json> ParseMessage(std::string_view text, size_t max_depth = kMaxJsonDepth);

// Dump writes compact JSON; bytes that are not UTF-8 are replaced instead of failing the reply.
std::string Dump(const json& value);

// JsonStreamSplitter cuts a byte stream into top-level JSON values (objects or arrays, separated
// by optional white space) without parsing them. It enforces the size and depth bounds while it
// scans, so a peer cannot make the server buffer or recurse without limit.
class JsonStreamSplitter {
 public:
  explicit JsonStreamSplitter(size_t max_bytes = kMaxRequestBytes, size_t max_depth = kMaxJsonDepth)
      : max_bytes_(max_bytes), max_depth_(max_depth) {}

  // Feed appends bytes and returns every value completed by them. After a failure (garbage between
  // values, a value over the bounds) it returns the error and stays failed.
  RpcResult<std::vector<std::string>> Feed(std::string_view bytes);
  bool Failed() const { return failed_; }
  // Pending reports whether a value has started and not yet ended.
  bool Pending() const { return !current_.empty(); }

 private:
  size_t max_bytes_;
  size_t max_depth_;
  std::string current_;
  size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool failed_ = false;
};

}  // namespace eth::rpc
