#pragma once
// UTF-8 as text shown to people: decoding that never fails (each invalid byte stands alone),
// encoding, and whether a code point prints as itself.

#include <cstddef>
#include <string>
#include <string_view>

namespace eth {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes taken, at least 1 unless at the end
  bool valid;   // false: s[i] is not the start of a well-formed sequence; rune is kRuneError
};

// DecodeRune reads one code point at s[i]. Overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid and take one byte, so every byte of them is seen on its own.
DecodedRune DecodeRune(std::string_view s, size_t i);

// AppendRune writes a valid code point as UTF-8.
void AppendRune(std::string& out, char32_t rune);

// IsPrintRune: a letter, mark, number, punctuation or symbol, or the ASCII space. Other spaces,
// controls, format characters (bidirectional overrides among them), private-use and unassigned
// code points are not.
bool IsPrintRune(char32_t rune);

}  // namespace eth
