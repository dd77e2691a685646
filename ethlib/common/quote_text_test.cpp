/*
 * Checks QuoteText against a table of exact outputs, then against a broad sweep of byte
 * combinations for which the output must be printable. The last test pins the rule of DecodeRune
 * that QuoteText relies on to step through broken UTF-8. Failure messages pass their input through
 * QuoteText as well, so raw bytes stay out of the test log.
 */
#include "ethlib/common/quote_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethlib/common/utf8.h"

namespace eth {
namespace {

// The length comes from the list, so a zero byte does not end the string as it would in a literal
// read as a C string.
std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(QuoteText, AsThePercentQVerb) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"printable ASCII", "Hello, world ~!", R"("Hello, world ~!")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"NUL", std::string("nul\0x", 5), R"("nul\x00x")"},
      {"other control bytes", "\x01\x1f", R"("\x01\x1f")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"terminal colour", "\x1b[31mred\x1b[0m", R"("\x1b[31mred\x1b[0m")"},
      {"terminal clear and title", "\x1b[2J\x1b]0;pwned\x07", R"("\x1b[2J\x1b]0;pwned\a")"},
      {"two-byte UTF-8", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"three-byte UTF-8", "\xE2\x80\xA6 \xE6\x97\xA5\xE6\x9C\xAC",
       "\"\xE2\x80\xA6 \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"combining mark", "e\xCC\x81", "\"e\xCC\x81\""},
      {"replacement character, well formed", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"C1 control CSI",
       "\xC2\x9B"
       "31m",
       R"("\u009b31m")"},
      {"no-break space", "\xC2\xA0", R"("\u00a0")"},
      {"right-to-left override", "\xE2\x80\xAE", R"("\u202e")"},
      {"zero-width space", "\xE2\x80\x8B", R"("\u200b")"},
      {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
      {"private use", "\xEE\x80\x80", R"("\ue000")"},
      {"unassigned", "\xCD\xB8", R"("\u0378")"},
      {"supplementary private use", "\xF4\x80\x80\x80", R"("\U00100000")"},
      {"last code point", "\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"lone continuation byte", "\x80", R"("\x80")"},
      {"bytes never in UTF-8", "x\xff\xfe", R"("x\xff\xfe")"},
      {"control and invalid together", bytes({'x', '\n', 0x01, 0xff}), R"("x\n\x01\xff")"},
      {"truncated at the end", "\xF0\x9F\x98", R"("\xf0\x9f\x98")"},
      {"truncated before ASCII", "\xE2\x80x", R"("\xe2\x80x")"},
      {"truncated before a valid rune", "\xE2\xC3\xA9", "\"\\xe2\xC3\xA9\""},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
      {"overlong NUL", "\xC0\x80", R"("\xc0\x80")"},
      {"overlong three-byte", "\xE0\x80\xAF", R"("\xe0\x80\xaf")"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", R"("\xf0\x80\x80\xaf")"},
      {"overlong ESC", "\xC0\x9B", R"("\xc0\x9b")"},
      {"high surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"low surrogate", "\xED\xBF\xBF", R"("\xed\xbf\xbf")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuoteText(c.in), c.want);
  }
}

// Whatever the input, the output is well-formed UTF-8 of printable code points only, so nothing
// in it can act on a terminal.
TEST(QuoteText, OutputIsAlwaysPrintable) {
  // A failed ASSERT returns from this lambda alone, so the loops below carry on with the next
  // input.
  auto check = [](const std::string& in) {
    std::string out = QuoteText(in);
    for (size_t i = 0; i < out.size();) {
      DecodedRune d = DecodeRune(out, i);
      ASSERT_TRUE(d.valid && IsPrintRune(d.rune)) << "input " << QuoteText(in) << " at " << i;
      i += d.size;
    }
  };
  // Covers all 65536 two-byte strings, then the same pairs behind 0xE2, which opens a three-byte
  // sequence. When a and b both lie in 0x80 to 0xBF the result decodes to U+2000 to U+2FFF;
  // otherwise the sequence is broken at one of them.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      check(bytes({static_cast<unsigned char>(a), static_cast<unsigned char>(b)}));
      check(bytes({0xE2, static_cast<unsigned char>(a), static_cast<unsigned char>(b)}));
    }
  }
}

TEST(Utf8, DecodeRuneTakesOneByteOfEveryInvalidSequence) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
    bool valid;
  };
  // The invalid cases fail for different reasons: C3 lacks its second byte, C0 80 is an overlong
  // form of U+0000, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one
  // past the last code point.
  const std::vector<Case> cases = {
      {"a", 'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\xA6", 0x2026, 3, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC3", kRuneError, 1, false},
      {"\xC0\x80", kRuneError, 1, false},
      {"\xED\xA0\x80", kRuneError, 1, false},
      {"\xF4\x90\x80\x80", kRuneError, 1, false},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << QuoteText(c.in);
    EXPECT_EQ(d.size, c.size) << QuoteText(c.in);
    EXPECT_EQ(d.valid, c.valid) << QuoteText(c.in);
  }
}

}  // namespace
}  // namespace eth
