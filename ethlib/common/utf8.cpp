/*
 * Decodes and encodes UTF-8 one code point at a time, and looks up printability in a range table.
 * The functions share no state; a caller walks text by advancing i by the returned size, which is
 * 1 even for a bad byte, so the walk always progresses.
 */
#include "ethlib/common/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace eth {

namespace {

struct RuneRange {
  uint32_t lo, hi;
};

// The ranges must be sorted and disjoint, since IsPrintRune searches them by bisection.
constexpr RuneRange kPrintable[] = {
#include "ethlib/common/unicode_print_table.inc"
};

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t i) {
  const DecodedRune bad{kRuneError, 1, false};
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  size_t need;
  char32_t cp, min;
  if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // The remaining length includes the lead byte, so need + 1 bytes must be left.
  if (s.size() - i <= need) return bad;
  for (size_t k = 1; k <= need; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Bytes C1 81 decode to 0x41, below min 0x80, and are refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, need + 1, true};
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool IsPrintRune(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7f;
  // Finds the first range starting after rune; only the one before it can contain rune.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), uint32_t(rune),
                             [](uint32_t r, const RuneRange& range) { return r < range.lo; });
  return it != std::begin(kPrintable) && rune <= std::prev(it)->hi;
}

}  // namespace eth
