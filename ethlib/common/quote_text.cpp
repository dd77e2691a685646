/*
 * Quotes user text for messages, one code point at a time. QuoteText copies plain ASCII directly,
 * sends other valid code points to appendEscapedRune and writes bytes that do not decode as hex
 * escapes.
 */
#include "ethlib/common/quote_text.h"

#include <cstdint>
#include <cstdio>

#include "ethlib/common/utf8.h"

namespace eth {

namespace {

void appendHex(std::string& out, const char* prefix, int digits, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, unsigned(v));
  out += buf;
}

void appendEscapedRune(std::string& out, char32_t r) {
  // Positions in the two strings correspond: newline at index 3 gives n. The r < 0x80 test below
  // is needed because char(r) keeps the low byte, so U+200B would otherwise match 0x0b and print
  // as \v.
  static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v", kLetters = "abfnrtv";
  if (r == '"' || r == '\\') {
    out += '\\';
    out += char(r);
  } else if (IsPrintRune(r)) {
    AppendRune(out, r);
  } else if (auto at = kNamed.find(char(r)); r != 0 && r < 0x80 && at != std::string_view::npos) {
    out += '\\';
    out += kLetters[at];
  } else if (r < 0x20 || r == 0x7f) {
    appendHex(out, "\\x", 2, r);
  } else if (r < 0x10000) {
    appendHex(out, "\\u", 4, r);
  } else {
    appendHex(out, "\\U", 8, r);
  }
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII stands for itself: no decoding, no table.
    if (const char c = text[i]; c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += c;
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text, i);
    if (d.valid) {
      appendEscapedRune(out, d.rune);
    } else {
      appendHex(out, "\\x", 2, static_cast<unsigned char>(text[i]));
    }
    // Invalid input has size 1, so decoding resumes at the very next byte.
    i += d.size;
  }
  return out + "\"";
}

}  // namespace eth
