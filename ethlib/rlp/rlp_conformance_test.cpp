// The shared RLP conformance vectors: rlptest.json (value -> encoding, checked both ways),
// invalidRLPTest.json (encodings that must be refused) and RandomRLPTests (encodings that must
// be accepted).

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ethlib/common/bigint.h"
#include "ethlib/common/hex.h"
#include "ethlib/rlp/rlp.h"

namespace eth::rlp {
namespace {

using nlohmann::json;

const std::string kDir = std::string(ORVANE_TESTDATA) + "/ethereum-tests/RLPTests/";

// A missing file records a failure and yields an empty object, so the callers' loops do nothing
// and their count checks fail too, instead of the parser throwing.
json Load(const std::string& file) {
  std::ifstream f(kDir + file);
  EXPECT_TRUE(f.good()) << "missing " << kDir + file;
  if (!f.good()) return json::object();
  return json::parse(f);
}

// "#<decimal>" stands for an integer too large for the JSON number type.
Bytes BigIntBytes(const std::string& decimal) { return BigInt::FromString(decimal).value().ToBigEndian(); }

// Children are encoded first because EncodeList only joins finished encodings under one header.
Bytes EncodeJson(const json& in) {
  if (in.is_array()) {
    std::vector<Bytes> items;
    for (const auto& e : in) items.push_back(EncodeJson(e));
    return EncodeList(items);
  }
  if (in.is_number_unsigned()) return EncodeUint(in.get<uint64_t>());
  const auto s = in.get<std::string>();
  // Going through EncodeBytes rather than EncodeUint leaves these integers free of the 256-bit
  // limit.
  if (!s.empty() && s[0] == '#') return EncodeBytes(BigIntBytes(s.substr(1)));
  return EncodeBytes(AsView(s));
}

// Whether the decoded item is the JSON value, read through the typed views.
::testing::AssertionResult Matches(const json& in, const Item& item) {
  // The expected JSON decides which view to read through, because the encoding itself only
  // distinguishes strings from lists.
  if (in.is_array()) {
    auto items = ListItems(item);
    if (!items) return ::testing::AssertionFailure() << items.error().message;
    // Equal lengths must be established before the loop indexes both sides.
    if (items->size() != in.size()) return ::testing::AssertionFailure() << "list length differs";
    for (size_t i = 0; i < in.size(); ++i) {
      if (auto r = Matches(in[i], (*items)[i]); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (in.is_number_unsigned()) {
    auto v = ToUint64(item);
    if (!v) return ::testing::AssertionFailure() << v.error().message;
    if (*v != in.get<uint64_t>()) return ::testing::AssertionFailure() << "integer differs: " << *v;
    return ::testing::AssertionSuccess();
  }
  auto b = ToBytes(item);
  if (!b) return ::testing::AssertionFailure() << b.error().message;
  const auto s = in.get<std::string>();
  // The eth:: qualifier is needed: inside eth::rlp the plain name finds the ToBytes that takes an
  // Item.
  const Bytes want = !s.empty() && s[0] == '#' ? BigIntBytes(s.substr(1)) : eth::ToBytes(std::string_view(s));
  if (Bytes(b->begin(), b->end()) != want) return ::testing::AssertionFailure() << "bytes differ";
  return ::testing::AssertionSuccess();
}

TEST(RlpConformance, ValidVectorsEncodeAndDecode) {
  const json tests = Load("rlptest.json");
  int checked = 0;
  for (const auto& [name, t] : tests.items()) {
    SCOPED_TRACE(name);
    const Bytes want = FromHexLoose(t["out"].get<std::string>()).value();
    EXPECT_EQ(Hex(EncodeJson(t["in"])), Hex(want));
    // ASSERT ends the test here on a refusal, so value() below is not called on a failed Decode.
    ASSERT_TRUE(Validate(want));
    EXPECT_TRUE(Matches(t["in"], Decode(want).value()));
    ++checked;
  }
  // The exact count makes the test fail if vectors go missing or the file did not load.
  EXPECT_EQ(checked, 28);
}

TEST(RlpConformance, InvalidVectorsAreRefused) {
  const json tests = Load("invalidRLPTest.json");
  int checked = 0;
  for (const auto& [name, t] : tests.items()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(t["in"], "INVALID");
    auto in = FromHexLoose(t["out"].get<std::string>());
    ASSERT_TRUE(in);
    // Validate is used instead of Decode because a framing error may sit inside a nested item,
    // which Decode does not look at.
    auto st = Validate(*in);
    EXPECT_FALSE(st);
    if (!st) {
      // rfind with position 0 can only match at the start, so this checks the prefix and leaves
      // the rest of the message open.
      EXPECT_EQ(st.error().message.rfind("rlp: ", 0), 0u) << st.error().message;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 9);
}

TEST(RlpConformance, RandomVectorsAreAccepted) {
  const json tests = Load("RandomRLPTests/example.json");
  int checked = 0;
  for (const auto& [name, t] : tests.items()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(t["in"], "VALID");
    const Bytes in = FromHexLoose(t["out"].get<std::string>()).value();
    EXPECT_TRUE(Validate(in));
    ++checked;
  }
  // A lower bound lets the file grow, yet still fails when nothing was loaded.
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace eth::rlp
