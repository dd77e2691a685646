/*
 * Runs the flag number parsers over tables that pair an input text with the expected value, or
 * with nothing when it must be refused. The loops first compare whether a value came back and only
 * then the value, and label a failure with the input. The rows lean on the edges: the limits of
 * each width, the first value past them, and prefixes or signs without digits.
 */
#include "cmd/utils/numbers.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvane::utils {
namespace {

TEST(ParseInt64, Notations) {
  // The negative limit has a magnitude one larger than the positive one, so 9223372036854775808
  // passes only behind a minus sign.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"128", 128},
      {"-7", -7},
      {"+7", 7},
      {"0x10", 16},
      {"0XfF", 255},
      {"010", 8},  // leading 0: octal
      {"0", 0},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"08", std::nullopt},  // 8 is no octal digit
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"0b1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseInt64(in);
    // A mismatch here is recorded without leaving the loop, so the guard below keeps an empty
    // result from being dereferenced.
    EXPECT_EQ(got.has_value(), want.has_value()) << in;
    if (got && want) {
      EXPECT_EQ(*got, *want) << in;
    }
  }
  EXPECT_EQ(ParseInt64("9223372036854775808").error().what(), "value out of range");
  EXPECT_EQ(ParseInt64("zz").error().what(), "parse error");
}

TEST(ParseUint64, NoSignAndFullRange) {
  // Even a plus sign is refused for the unsigned kind, although ParseInt64 takes it.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"100000000", 100000000},
      {"0x5F5E100", 100000000},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseUint64(in);
    EXPECT_EQ(got.has_value(), want.has_value()) << in;
    if (got && want) {
      EXPECT_EQ(*got, *want) << in;
    }
  }
}

TEST(ParseBool, AcceptedSpellings) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t).value(), true) << t;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(ParseBool(f).value(), false) << f;
  for (auto bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(ParseBool(bad).has_value()) << bad;
}

TEST(ParseBig256, DecimalHexSignAndWidth) {
  // This is 2^256 - 1, the largest accepted magnitude; in hex it is 64 f digits, 64 * 4 = 256
  // bits.
  const std::string max256 =
      "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  // This is 2^256, which needs 257 bits; the hex row of a 1 and 64 zeros is the same number.
  const std::string over256 =
      "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "0"},
      {"18000000000", "18000000000"},
      {"0x10", "16"},
      {"0X10", "16"},
      {"-5", "-5"},
      {"+5", "5"},
      {"-0x10", "-16"},
      {"010", "10"},  // big integers have no octal: decimal
      {max256, max256},
      {"-" + max256, "-" + max256},
      {"0x" + std::string(64, 'f'), max256},
      {over256, std::nullopt},
      {"0x1" + std::string(64, '0'), std::nullopt},
      {"zz", std::nullopt},
      {"0x", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"0xg", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseBig256(in);
    EXPECT_EQ(got.has_value(), want.has_value()) << in;
    if (got && want) {
      EXPECT_EQ(got->ToDecimal(), *want) << in;
    }
    if (!got) {
      EXPECT_EQ(got.error().what(), "invalid integer syntax") << in;
    }
  }
}

TEST(ParseDuration, UnitsAndErrors) {
  struct Case {
    std::string text;
    int64_t ms;  // -1: an error
  };
  // A bare 0 needs no unit but a bare 5 does. Parts add up: 1m30s is 60000 + 30000 = 90000 ms.
  const std::vector<Case> cases = {
      {"5s", 5000}, {"0", 0}, {"300ms", 300}, {"1.5s", 1500}, {"1m30s", 90'000}, {"2h", 7'200'000}, {"0s", 0},
      {"", -1},     {"5", -1}, {"s", -1},     {"5x", -1},      {"-5s", -1},      {"1..5s", -1},     {"5s3", -1},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    if (c.ms < 0) {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message, "invalid duration");
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->count(), c.ms) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvane::utils
