/*
 * Turns JSON text into values and back, and cuts a byte stream into separate JSON texts. The depth
 * check before parsing and the stream splitter follow the same rules: brackets inside a string do
 * not count, and a backslash shields the next character. The splitter keeps its state between
 * calls, so a value may arrive in pieces. It counts brackets without matching their kinds, so its
 * output still needs ParseMessage.
 */
#include "ethlib/rpc/json_text.h"

namespace eth::rpc {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// maxDepthOf scans the text once, ignoring brackets inside strings.
size_t maxDepthOf(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escape = false;
  for (char c : text) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
      // Stops at the first level over the limit: with limit 2, "[[[" returns 3 without scanning
      // further.
      if (deepest > limit) return deepest;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

RpcResult<json> ParseMessage(std::string_view text, size_t max_depth) {
  if (maxDepthOf(text, max_depth) > max_depth) {
    return RpcErr(kParseError, "parse error: nesting deeper than " + std::to_string(max_depth));
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return RpcErr(kParseError, std::string("parse error: ") + e.what());
  }
}

std::string Dump(const json& value) {
  // An indent of -1 puts everything on one line, which lets the IPC transports end each message
  // with a newline.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Feeding {"a": returns an empty list; feeding 1} [2] next returns two texts, {"a":1} and [2].
RpcResult<std::vector<std::string>> JsonStreamSplitter::Feed(std::string_view bytes) {
  if (failed_) return RpcErr(kParseError, "parse error: stream already broken");
  std::vector<std::string> out;
  for (char c : bytes) {
    if (current_.empty()) {
      if (isSpace(c)) continue;
      if (c != '{' && c != '[') {
        failed_ = true;
        return RpcErr(kParseError, "parse error: expected an object or an array");
      }
    }
    current_.push_back(c);
    if (current_.size() > max_bytes_) {
      failed_ = true;
      return RpcErr(kParseError, "parse error: message larger than " + std::to_string(max_bytes_) +
                                     " bytes");
    }
    if (in_string_) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') in_string_ = false;
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      if (++depth_ > max_depth_) {
        failed_ = true;
        return RpcErr(kParseError, "parse error: nesting deeper than " + std::to_string(max_depth_));
      }
    } else if (c == '}' || c == ']') {
      // depth_ is at least 1 here, because a value can only start with an opening bracket, so the
      // decrement cannot wrap.
      if (--depth_ == 0) {
        out.push_back(std::move(current_));
        // A moved-from string has unspecified contents, and an empty current_ is what marks the
        // gap between values.
        current_.clear();
      }
    }
  }
  return out;
}

}  // namespace eth::rpc
