/*
 * Pins the RLP codec to fixed byte vectors, exact error texts and seeded random data. Decode
 * checks the framing of the outer item, while Validate also descends into lists. The random test
 * therefore takes Validate as judge, and Reencode as proof that accepted bytes are what the
 * encoder would write. Decoded items point into their input, so each buffer must outlive the items
 * read from it.
 */
#include "ethlib/rlp/rlp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ethlib/common/hex.h"

namespace eth::rlp {
namespace {

Bytes H(std::string_view hex) { return FromHexLoose(hex).value(); }

// Re-encode a decoded tree from its parts; a strict decoder accepts only what this reproduces.
Bytes Reencode(const Item& item) {
  // The payload carries no header, so EncodeBytes must choose the form again: payload 7f stays 7f,
  // while 80 becomes 8180.
  if (!item.isList) return EncodeBytes(item.payload);
  Bytes payload;
  const auto children = ListItems(item).value();
  for (const Item& child : children) Append(payload, Reencode(child));
  return WrapList(payload);
}

TEST(RlpEncode, StringsAndIntegersAtSizeBoundaries) {
  struct Case {
    Bytes got;
    std::string want;
  };
  // 55 is the longest length that fits in the prefix byte, 0x80 + 55 = 0xb7. 56 needs a separate
  // length byte (b8 38) and 256 needs two (b9 01 00).
  const Bytes s55(55, 'a'), s56(56, 'a'), s256(256, 'a');
  // Short lists add their payload size to 0xc0: cat takes 4 bytes and the integer 1 takes one,
  // giving c5. uint256 takes its least significant 64-bit word first, so (0, 1, 0, 0) is 2^64,
  // nine bytes after 0x89.
  const Case cases[] = {
      {EncodeBytes({}), "80"},
      {EncodeBytes(H("00")), "00"},
      {EncodeBytes(H("7f")), "7f"},
      {EncodeBytes(H("80")), "8180"},
      {EncodeBytes(s55), "b7" + Hex(s55)},
      {EncodeBytes(s56), "b838" + Hex(s56)},
      {EncodeBytes(s256), "b90100" + Hex(s256)},
      {EncodeUint(uint64_t{0}), "80"},
      {EncodeUint(uint64_t{127}), "7f"},
      {EncodeUint(uint64_t{128}), "8180"},
      {EncodeUint(uint64_t{0x0100}), "820100"},
      {EncodeUint(~uint64_t{0}), "88ffffffffffffffff"},
      {EncodeUint(uint256(0)), "80"},
      {EncodeUint(uint256(0x7f)), "7f"},
      {EncodeUint(uint256(0, 1, 0, 0)), "89010000000000000000"},
      {EncodeUint(uint256::Max()), "a0" + std::string(64, 'f')},
      {EncodeList(std::vector<Bytes>{}), "c0"},
      {EncodeList(std::vector<Bytes>{EncodeBytes(AsView("cat")), EncodeUint(uint64_t{1})}),
       "c583636174" "01"},
      {WrapList(s56), "f838" + Hex(s56)},
      {ListBuilder().Uint(uint64_t{3}).Bytes_(AsView("dog")).Raw(H("c0")).Finish(), "c6" "03" "83646f67" "c0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want);
}

TEST(RlpDecode, MalformedInputGivesItsError) {
  struct Case {
    std::string hex;
    std::string error;
  };
  // The order of checks shows where an input breaks two rules: b9002100 has a leading zero in its
  // length and also too few bytes, and must report the length. The ff case declares 2^64 - 1
  // payload bytes, where adding the header size would wrap around. In the b837 case, 110 hex
  // digits make 55 bytes, which belong in the short form.
  const Case cases[] = {
      {"", "rlp: empty input"},
      {"81", "rlp: value size exceeds available input length"},
      {"83646f", "rlp: value size exceeds available input length"},
      {"b8", "rlp: value size exceeds available input length"},
      {"b90100", "rlp: value size exceeds available input length"},
      {"c3c0c0", "rlp: value size exceeds available input length"},
      {"ffffffffffffffffff01", "rlp: value size exceeds available input length"},
      {"8100", "rlp: non-canonical size information"},
      {"817f", "rlp: non-canonical size information"},
      {"b800", "rlp: non-canonical size information"},
      {"b80100", "rlp: non-canonical size information"},
      {"b837" + std::string(110, 'a'), "rlp: non-canonical size information"},
      {"f800", "rlp: non-canonical size information"},
      {"b9002100", "rlp: non-canonical size information"},
      {"c0c0", "rlp: input contains more than one value"},
      {"0102", "rlp: input contains more than one value"},
  };
  for (const auto& c : cases) {
    // The buffer from H is gone after this statement, so just the error may be read from item.
    auto item = Decode(H(c.hex));
    ASSERT_FALSE(item) << c.hex;
    EXPECT_EQ(item.error().message, c.error) << c.hex;
  }
}

TEST(RlpDecode, ItemBorrowsPayloadAndRaw) {
  const Bytes in = H("c88363617483646f67");
  auto list = Decode(in).value();
  EXPECT_TRUE(list.isList);
  EXPECT_EQ(list.raw.size(), in.size());
  auto items = ListItems(list).value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ToString(items[0].payload), "cat");
  EXPECT_EQ(Hex(items[1].raw), "83646f67");
  // Offset 6 skips the list header, the four bytes of cat and dog's own header; the equal pointer
  // shows that the payload was not copied.
  EXPECT_EQ(items[1].payload.data(), in.data() + 6);
}

TEST(RlpDecode, DecodeFirstReadsOneValueAndLeavesTheRest) {
  const Bytes stream = H("83636174" "c0" "05");
  // The same view is input and output, so each call moves it past one value and the loop ends once
  // it is empty.
  BytesView rest = stream;
  std::vector<std::string> raws;
  while (!rest.empty()) raws.push_back(Hex(DecodeFirst(rest, &rest).value().raw));
  EXPECT_EQ(raws, (std::vector<std::string>{"83636174", "c0", "05"}));
  // A truncated tail is an error, and nothing past the good prefix is consumed.
  const Bytes truncated = H("05" "8363");
  BytesView r2 = truncated;
  ASSERT_TRUE(DecodeFirst(r2, &r2));
  EXPECT_EQ(DecodeFirst(r2, &r2).error().message, "rlp: value size exceeds available input length");
}

TEST(RlpDecode, TypedViews) {
  // Each chain is one expression because the item points into H's temporary, which lives until the
  // full expression ends.
  EXPECT_EQ(ToUint64(Decode(H("80")).value()).value(), 0u);
  EXPECT_EQ(ToUint64(Decode(H("7f")).value()).value(), 127u);
  EXPECT_EQ(ToUint64(Decode(H("88ffffffffffffffff")).value()).value(), ~uint64_t{0});
  EXPECT_EQ(ToUint256(Decode(H("a0" + std::string(64, 'f'))).value()).value(), uint256::Max());
  EXPECT_EQ(ToUint256(Decode(H("89010000000000000000")).value()).value(), uint256(0, 1, 0, 0));
  EXPECT_EQ(ToHash(Decode(H("a0" + std::string(62, '0') + "01")).value()).value().bytes[31], 1);
  EXPECT_EQ(ToAddress(Decode(H("94" + std::string(40, 'e'))).value()).value().bytes[0], 0xee);

  struct Case {
    std::string hex;
    std::string u64Error;
    std::string u256Error;
  };
  const std::string canon = "rlp: non-canonical integer (leading zero bytes)";
  // An empty error means the conversion must succeed: nine bytes are too wide for 64 bits but fit
  // 256, while the 33 bytes after a1 fit neither. The byte 00 is a valid string yet no valid
  // integer, since zero is written 80.
  const Case cases[] = {
      {"00", canon, canon},
      {"820001", canon, canon},
      {"89010000000000000000", "rlp: uint overflow", ""},
      {"a1" + std::string(66, '1'), "rlp: uint overflow", "rlp: uint overflow"},
      {"c0", "rlp: expected string", "rlp: expected string"},
  };
  for (const auto& c : cases) {
    const Bytes in = H(c.hex);
    auto item = Decode(in).value();
    EXPECT_EQ(ToUint64(item).error().message, c.u64Error) << c.hex;
    auto u = ToUint256(item);
    EXPECT_EQ(u ? "" : u.error().message, c.u256Error) << c.hex;
  }
  // 31 bytes here and 21 below miss the fixed sizes by one, on either side.
  EXPECT_EQ(ToHash(Decode(H("9f" + std::string(62, '0'))).value()).error().message,
            "rlp: hash must be 32 bytes");
  EXPECT_EQ(ToAddress(Decode(H("95" + std::string(42, '0'))).value()).error().message,
            "rlp: address must be 20 bytes");
  EXPECT_EQ(ToAddress(Decode(H("c0")).value()).error().message, "rlp: expected string");
  EXPECT_EQ(ToBytes(Decode(H("c0")).value()).error().message, "rlp: expected string");
  EXPECT_EQ(ListItems(Decode(H("80")).value()).error().message, "rlp: expected list");
  EXPECT_EQ(DecodeList(H("c2" "8100")).error().message, "rlp: non-canonical size information");
}

TEST(RlpValidate, ChecksNestedFramingAndDepth) {
  EXPECT_TRUE(Validate(H("c7c0c1c0c3c0c1c0")));
  // The outer list is well framed but an item inside it is not.
  EXPECT_EQ(Validate(H("c28100")).error().message, "rlp: non-canonical size information");
  EXPECT_EQ(Validate(H("c3c28100")).error().message, "rlp: non-canonical size information");
  EXPECT_EQ(Validate(H("c2c2")).error().message, "rlp: value size exceeds available input length");

  Bytes nested = H("c0");
  // c0 is the first level, so the loop ends at exactly kMaxDepth levels, which must pass; two more
  // wraps must not.
  for (int i = 1; i < kMaxDepth; ++i) nested = WrapList(nested);
  EXPECT_TRUE(Validate(nested));
  nested = WrapList(WrapList(nested));
  EXPECT_EQ(Validate(nested).error().message, "rlp: nesting too deep");
}

// Random trees, their encodings, and mutations of those encodings: the decoder must never crash,
// and anything it accepts must be canonical (re-encoding the decoded tree gives the input back).
class RandomRlp {
 public:
  explicit RandomRlp(uint32_t seed) : rng_(seed) {}

  Bytes Tree(int depth) {
    // Depth 4 forces a string, so recursion ends after at most four nested lists.
    if (depth > 3 || Pick(3) != 0) return EncodeBytes(String());
    std::vector<Bytes> items(Pick(5));
    for (auto& i : items) i = Tree(depth + 1);
    return EncodeList(items);
  }
  Bytes Mutate(Bytes b) {
    const int edits = 1 + Pick(3);
    for (int e = 0; e < edits; ++e) {
      switch (Pick(4)) {
        case 0:
          if (!b.empty()) b[Pick(b.size())] = uint8_t(rng_());
          break;
        case 1:
          if (!b.empty()) b.erase(b.begin() + Pick(b.size()));
          break;
        case 2:
          b.insert(b.begin() + Pick(b.size() + 1), uint8_t(rng_()));
          break;
        default:
          b.resize(Pick(b.size() + 1));
      }
    }
    return b;
  }
  Bytes Noise() {
    Bytes b(Pick(24));
    for (auto& x : b) x = uint8_t(rng_());
    return b;
  }

 private:
  // The zero case guards the modulo; callers that index with the result must check for an empty
  // buffer themselves.
  size_t Pick(size_t n) { return n == 0 ? 0 : rng_() % n; }
  Bytes String() {
    // The lengths cover the header forms: one byte can encode as itself, 55 and 56 straddle the
    // long form, and 300 needs two length bytes.
    static const size_t kLens[] = {0, 1, 1, 2, 20, 55, 56, 300};
    Bytes s(kLens[Pick(std::size(kLens))]);
    for (auto& x : s) x = uint8_t(rng_());
    return s;
  }
  std::mt19937 rng_;
};

TEST(RlpFuzz, RandomInputNeverCrashesAndAcceptsOnlyCanonicalForms) {
  // The fixed seed lets a failing round be replayed.
  RandomRlp gen(20240601);
  int accepted = 0, rejected = 0;
  for (int round = 0; round < 100000; ++round) {
    const Bytes valid = gen.Tree(0);
    ASSERT_TRUE(Validate(valid)) << Hex(valid);
    ASSERT_EQ(Reencode(Decode(valid).value()), valid);
    for (const Bytes& in : {gen.Mutate(valid), gen.Noise()}) {
      if (Validate(in)) {
        ++accepted;
        ASSERT_EQ(Reencode(Decode(in).value()), in) << Hex(in);
      } else {
        ++rejected;
        // Typed accessors on whatever the shallow decode yields must fail cleanly too.
        if (auto item = Decode(in)) (void)ToUint256(*item), (void)ToHash(*item), (void)ListItems(*item);
      }
    }
  }
  // Of 200000 inputs, enough must land on each side, or one branch above could pass while testing
  // little.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(rejected, 1000);
}

}  // namespace
}  // namespace eth::rlp
