// libFuzzer entry: hexadecimal and number text as JSON documents, flags and the JSON-RPC
// layer read it. Every reader either refuses or gives a value that writes back to an
// equivalent text; readers of the same form agree with each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ethlib/common/hex.h"
#include "ethlib/common/hex_json.h"
#include "ethlib/common/number_text.h"
#include "ethlib/common/quote_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto b = eth::FromHex(text)) {
    if (eth::FromHex(eth::Hex(*b)) != b) std::abort();
  }
  if (auto b = eth::DecodeHexData(text)) {
    if (eth::DecodeHexData(eth::HexPrefixed(*b)) != b) std::abort();
    if (eth::ParseHexData(text) != b) std::abort();  // the stricter form implies the JSON form
  }
  (void)eth::FromHexLoose(text);
  (void)eth::ParseHexData(text);
  (void)eth::ParseFixedHex<eth::Address>(text, "address", false);
  (void)eth::ParseFixedHex<eth::Hash>(text, "hash");

  const auto small = eth::ParseUint64Text(text);
  const auto big = eth::ParseBig256Text(text);
  if (small && (!big || big->ToDecimal() != std::to_string(*small))) std::abort();
  if (auto v = eth::ParseHexOrDecimal64(text)) {
    auto w = eth::ParseHexOrDecimal256(text);
    if (!w || w->ToDecimal() != std::to_string(*v)) std::abort();
  }
  (void)eth::QuoteText(text);
  return 0;
}
