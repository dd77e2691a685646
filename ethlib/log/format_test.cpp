/*
 * Pins the exact text of terminal lines, context values and escapes, together with the code-point
 * count and the colour decision. The fixture fixes the time zone and the record time so that
 * expected lines can spell out the date, and it holds its own FieldWidths so that other output of
 * the process cannot change the padding. Several tests loop over a table of cases; the width test
 * instead depends on the order of its lines.
 */
#include "ethlib/log/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "ethlib/log/logger.h"

namespace eth::log {
namespace {

using std::chrono::system_clock;

// All times are shown in local time; the tests pin the zone.
class TermFormat : public ::testing::Test {
 protected:
  // tzset follows setenv because localtime_r is not required to read TZ again by itself.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // 2026-03-04 05:06:07 UTC
  static system_clock::time_point when() { return system_clock::from_time_t(1772600767); }
  // Normalises the context as Logger::Write does, since a record built by hand bypasses the
  // logger; without this an odd list would lack its LOG15_ERROR pair.
  static Record rec(Lvl l, std::string msg, std::vector<Value> ctx) {
    Record r;
    r.time = when();
    r.lvl = l;
    r.msg = std::move(msg);
    NormalizeContext(ctx);
    r.ctx = std::move(ctx);
    return r;
  }
  // Each call makes a new formatter but shares the fixture's widths, so padding carries over
  // between calls within a test. GoogleTest creates a fresh fixture for each test, which starts
  // the memory empty again.
  std::string plain(const Record& r) { return TerminalFormat(false, widths).Format(r); }
  std::shared_ptr<FieldWidths> widths = std::make_shared<FieldWidths>();
};

// Stands for types with a short terminal form; the value table expects TerminalString to supply
// the text.
struct fakeHash {
  std::string TerminalString() const { return "a1b2c3…d4e5f6"; }
};
struct named {
  std::string String() const { return "VantorServer"; }
};

TEST_F(TermFormat, GoldenLines) {
  struct Case {
    const char* name;
    Lvl lvl;
    std::string msg;
    std::vector<Value> ctx;
    std::string want;
  };
  // Exactly 40 code points, the limit at which padding stops, so only the single blank after the
  // message precedes the first key.
  const std::string msg40(40, 'm');
  // The accented message has 6 bytes but 5 code points, hence 1 + 35 = 36 blanks. The lone key
  // grows to four entries: the key, nil, LOG15_ERROR and its text, which is quoted because it
  // contains blanks. The key 7 is not a string, so its value x disappears from the line.
  const std::vector<Case> cases = {
      {"no context: no padding",
       Lvl::Info,
       "Starting VantorServer",
       {},
       "INFO [03-04|05:06:07] Starting VantorServer \n"},
      {"short message padded to 40",
       Lvl::Warn,
       "short",
       {"k", "v"},
       "WARN [03-04|05:06:07] short                                    k=v\n"},
      {"40 characters: not padded",
       Lvl::Error,
       msg40,
       {"k", 1},
       "ERROR[03-04|05:06:07] " + msg40 + " k=1\n"},
      {"padding counts code points",
       Lvl::Debug,
       "h\xC3\xA9llo",
       {"k", true},
       "DEBUG[03-04|05:06:07] h\xC3\xA9llo" + std::string(36, ' ') + "k=true\n"},
      {"crit and trace tags", Lvl::Crit, "c", {}, "CRIT [03-04|05:06:07] c \n"},
      {"trace tag", Lvl::Trace, "t", {}, "TRACE[03-04|05:06:07] t \n"},
      {"odd pairs end with nil and LOG15_ERROR",
       Lvl::Info,
       msg40,
       {"lone"},
       "INFO [03-04|05:06:07] " + msg40 +
           " lone=nil LOG15_ERROR=\"Normalized odd number of arguments by adding nil\"\n"},
      {"non-string key",
       Lvl::Info,
       msg40,
       {7, "x", "b", "y"},
       "INFO [03-04|05:06:07] " + msg40 + " LOG15_ERROR= b=y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    widths = std::make_shared<FieldWidths>();  // each line on its own: no width memory
    EXPECT_EQ(plain(rec(c.lvl, c.msg, c.ctx)), c.want);
  }
}

TEST_F(TermFormat, ValueTextForms) {
  struct Case {
    const char* name;
    Value v;
    std::string want;
  };
  // Durations are split into hours, minutes and seconds, or use one smaller unit below a second:
  // 3600250 ms is one hour plus 250 ms, so 1h0m0.25s, while 1500 ns is 1.5µs. Both kinds of null
  // pointer read nil, whereas an empty byte vector still gets its 0x.
  const std::vector<Case> cases = {
      {"nil", nullptr, "nil"},
      {"null C string", static_cast<const char*>(nullptr), "nil"},
      {"bool", false, "false"},
      {"int", -42, "-42"},
      {"uint64 max", uint64_t(18446744073709551615ull), "18446744073709551615"},
      {"float 3 decimals", 2.5, "2.500"},
      {"float rounding", 0.0004, "0.000"},
      {"NaN", std::nan(""), "NaN"},
      {"infinity", -INFINITY, "-Inf"},
      {"time with zone", when(), "2026-03-04T05:06:07+0000"},
      {"short hash form", fakeHash{}, "a1b2c3…d4e5f6"},
      {"own text form", named{}, "VantorServer"},
      {"error text escaped", std::runtime_error("dial tcp: refused"), "\"dial tcp: refused\""},
      {"lazy evaluated", Lazy{[] { return Value(7); }}, "7"},
      {"pointer to a named value", std::make_shared<named>(), "VantorServer"},
      {"null pointer", std::shared_ptr<named>(), "nil"},
      {"byte vector", std::vector<uint8_t>{0x00, 0xab, 0x10}, "0x00ab10"},
      {"empty bytes", std::vector<uint8_t>{}, "0x"},
      {"zero duration", std::chrono::seconds(0), "0s"},
      {"nanoseconds", std::chrono::nanoseconds(750), "750ns"},
      {"microseconds", std::chrono::nanoseconds(1500), "1.5\u00b5s"},
      {"seconds with fraction", std::chrono::microseconds(1234567), "1.234567s"},
      {"sub-second", std::chrono::microseconds(1500), "1.5ms"},
      {"minutes", std::chrono::minutes(2), "2m0s"},
      {"hours", std::chrono::milliseconds(3600250), "1h0m0.25s"},
      {"negative", std::chrono::milliseconds(-1500), "-1.5s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatValue(c.v), c.want);
  }
}

TEST_F(TermFormat, Escaping) {
  struct Case {
    std::string in, want;
  };
  // Some literals are cut in two because a hex escape takes in every hex digit that follows: the 2
  // after \x9B and the b after \xff would otherwise become part of the escape.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\tand\rcr", "\"tab\\tand\\rcr\""},
      {"C:\\path", "C:\\\\path"},              // no quotes, backslash doubled
      {"back\\ slash", "\"back\\\\ slash\""},  // quotes and doubled backslash
      {"\x1b[31mred", "\"\\x1b[31mred\""},     // escape sequences cannot hide in a value
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bell\a", "\"bell\\a\""},
      {"del\x7f", "\"del\\x7f\""},  // DEL forces quotes too
      {"\xC2\x9B"
       "2J",
       "\"\\u009b2J\""},                      // so does the one-byte CSI of C1
      {"\xE2\x80\xAEtxt", "\"\\u202etxt\""},  // and a right-to-left override
      {"a\xff"
       "b",
       "\"a\\xffb\""},                     // invalid UTF-8 bytes are escaped, not replaced
      {"C:\\\xC3\xA9", "C:\\\\\xC3\xA9"},  // printable UTF-8 needs no quotes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeString(c.in), c.want);
  }
  // Control characters force quotes and are escaped, as the quoter of messages does.
  EXPECT_EQ(EscapeString(std::string("nul\0x", 5)), "\"nul\\x00x\"");
}

TEST_F(TermFormat, WidthMemoryPadsAllButTheLastPairAndOnlyGrows) {
  auto line = [&](std::vector<Value> ctx) {
    std::string s = plain(rec(Lvl::Info, std::string(40, 'm'), std::move(ctx)));
    // Cuts off the tag and time, then 41 more characters: the 40 of the message and the blank
    // after it. What remains is the context and the newline.
    return s.substr(std::string("INFO [03-04|05:06:07] ").size() + 41);
  };
  // These lines must run in this order, as each one may raise the widths the next ones use. This
  // one sets a to 5 and b to 1.
  EXPECT_EQ(line({"a", "xxxxx", "b", "1"}), "a=xxxxx b=1\n");
  EXPECT_EQ(line({"a", "x", "b", "1"}), "a=x     b=1\n");  // padded to 5
  EXPECT_EQ(line({"b", "1", "a", "x"}), "b=1 a=x\n");      // last pair never padded
  // Here b is last and goes unpadded, but its width of 2 is remembered and shows in the next line.
  EXPECT_EQ(line({"a", "yyyyyyy", "b", "22"}), "a=yyyyyyy b=22\n");
  EXPECT_EQ(line({"a", "x", "b", "1", "c", "z"}), "a=x       b=1  c=z\n");  // grew to 7 and 2
  // Width is counted in code points of the escaped text.
  EXPECT_EQ(line({"u", "\xC3\xA9\xC3\xA9", "v", "1"}), "u=\xC3\xA9\xC3\xA9 v=1\n");
  // The two accented letters before took 4 bytes but left a width of 2, so e gets one blank of
  // padding plus the separator.
  EXPECT_EQ(line({"u", "e", "v", "1"}), "u=e  v=1\n");
}

TEST_F(TermFormat, ColourWrapsTagAndKeys) {
  Record r = rec(Lvl::Error, "failed", {"err", "boom", "n", 1});
  std::string got = TerminalFormat(true, widths).Format(r);
  // The six letters of "failed" leave 34 blanks of padding plus the fixed one. The '=' and the
  // values stay outside the colour sequences.
  EXPECT_EQ(got, "\x1b[31mERROR\x1b[0m[03-04|05:06:07] failed" + std::string(35, ' ') +
                     "\x1b[31merr\x1b[0m=boom \x1b[31mn\x1b[0m=1\n");
  Record info = rec(Lvl::Info, "x", {});
  // The tag's trailing blank lies inside the colour, because the whole five-character tag is
  // wrapped.
  EXPECT_EQ(TerminalFormat(true, widths).Format(info), "\x1b[32mINFO \x1b[0m[03-04|05:06:07] x \n");
  EXPECT_EQ(plain(r).find('\x1b'), std::string::npos);
}

// An unset TERM still allows colour on a terminal, and only the exact word "dumb" turns it off, so
// "dumb2" keeps it. Without a terminal TERM does not matter.
TEST(TerminalColor, OnlyForTerminalsAndNotForDumbTerm) {
  struct Case {
    bool tty;
    const char* term;
    bool want;
  };
  const Case cases[] = {
      {true, "xterm-256color", true}, {true, nullptr, true},   {true, "dumb", false},
      {true, "dumb2", true},          {false, "xterm", false}, {false, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalColor(c.tty, c.term), c.want)
        << c.tty << " " << (c.term ? c.term : "<unset>");
  }
}

TEST(CountCodePoints, InvalidBytesCountOne) {
  EXPECT_EQ(CountCodePoints(""), 0u);
  EXPECT_EQ(CountCodePoints("abc"), 3u);
  EXPECT_EQ(CountCodePoints("\xE2\x80\xA6"), 1u);  // "…"
  EXPECT_EQ(CountCodePoints("\xE2\x80"), 2u);      // truncated sequence
  // Four bytes form one code point and the x is the second. The x is no hex digit, so it ends the
  // escape before it.
  EXPECT_EQ(CountCodePoints("\xF0\x9F\x98\x80x"), 2u);
}

}  // namespace
}  // namespace eth::log
