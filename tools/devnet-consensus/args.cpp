#include "tools/devnet-consensus/args.h"

#include <charconv>

#include "ethlib/common/hex.h"

namespace orvane::devnet {

namespace {

bool quoted(std::string_view v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

}  // namespace

eth::Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      auto byte = i + 2 < text.size() ? eth::FromHex(text.substr(i + 1, 2)) : eth::Result<eth::Bytes>(eth::Err(""));
      if (!byte) return eth::Err("invalid percent escape");
      out.push_back(static_cast<char>((*byte)[0]));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

eth::Status ParseForm(std::string_view text, Args& out) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq));
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name) return eth::Err("argument name: " + name.error().what());
    if (!value) return eth::Err("argument " + *name + ": " + value.error().what());
    out[*name] = *value;
  }
  return {};
}

eth::Result<eth::Bytes> BytesArg(std::string_view value) {
  if (quoted(value)) return eth::ToBytes(value.substr(1, value.size() - 2));
  if (!eth::Has0xPrefix(value)) return eth::Err("expected 0x followed by hex digits, or a quoted string");
  auto b = eth::FromHex(value.substr(2));
  if (!b) return eth::Err("invalid hex: " + b.error().what());
  return b;
}

eth::Result<uint64_t> UintArg(std::string_view value) {
  if (quoted(value)) value = value.substr(1, value.size() - 2);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (value.empty() || ec != std::errc{} || p != value.data() + value.size()) {
    return eth::Err("expected a non-negative integer");
  }
  return v;
}

}  // namespace orvane::devnet
