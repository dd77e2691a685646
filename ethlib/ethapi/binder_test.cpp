// The parameter binder: typed parameters from JSON arrays, with the conventional answer for each
// mismatch.

#include "ethlib/ethapi/binder.h"

#include <gtest/gtest.h>

#include "ethlib/ethapi/args.h"

namespace eth::ethapi {
namespace {

// The handler echoes what it was given, so each expectation shows the decoded values: "0x10"
// arrives as 16, and tags arrive as their constants.
TEST(Binder, DecodesTypedParametersAndOptionalTrailingOnes) {
  auto fn = Bind([](Address a, uint64_t n, std::optional<BlockNumberArg> b) -> RpcResult<json> {
    // 99 marks an absent block argument. No input below decodes to it, which keeps nullopt apart
    // from a real tag or number.
    return json{a.HexPrefixed(), n, b ? b->number : 99};
  });
  const std::string addr = "0x00000000000000000000000000000000000000aa";
  EXPECT_EQ(*fn(json{addr, "0x10"}), (json{addr, 16, 99}));
  // A trailing null must give the same answer as leaving the argument out.
  EXPECT_EQ(*fn(json{addr, "0x10", nullptr}), (json{addr, 16, 99}));
  EXPECT_EQ(*fn(json{addr, "0x10", "pending"}), (json{addr, 16, kPendingBlockNumber}));
  EXPECT_EQ(*fn(json{addr, "0x10", "earliest"}), (json{addr, 16, 0}));
  EXPECT_EQ(*fn(json{addr, "0x10", "0x7"}), (json{addr, 16, 7}));
}

TEST(Binder, MismatchesGetTheConventionalErrors) {
  // The handler succeeds whenever it is reached, so a case that wrongly binds fails at
  // ASSERT_FALSE below.
  auto fn = Bind([](Address, uint64_t, std::optional<BlockNumberArg>) -> RpcResult<json> { return true; });
  const std::string addr = "0x00000000000000000000000000000000000000aa";
  struct Case {
    json params;
    std::string message;
  };
  // The cases cover the shape check, missing values and decoder errors. Four arguments fail on
  // their count before any is decoded, and 0x8000000000000000 is 2^63, one more than int64 holds.
  const std::vector<Case> cases = {
      {json::array(), "missing value for required argument 0"},
      {json{addr}, "missing value for required argument 1"},
      {json{addr, nullptr}, "missing value for required argument 1"},
      {json{addr, "0x1", "latest", 4}, "too many arguments, want at most 3"},
      {json::array({json{{"a", 1}}}), "invalid argument 0: json: cannot unmarshal non-string into common.Address"},
      {json::object(), "non-array args"},
      {json{"0xaa", "0x1"}, "invalid argument 0: hex string has length 2, want 40 for common.Address"},
      {json{addr, 1}, "invalid argument 1: json: cannot unmarshal non-string into quantity"},
      {json{addr, "1"}, "invalid argument 1: hex string without 0x prefix"},
      {json{addr, "0x"}, "invalid argument 1: hex string \"0x\""},
      {json{addr, "0x01"}, "invalid argument 1: hex number with leading zero digits"},
      {json{addr, "0x1ffffffffffffffff"}, "invalid argument 1: hex number > 64 bits"},
      {json{addr, "0x1", "0x8000000000000000"}, "invalid argument 2: block number larger than int64"},
      {json{addr, "0x1", "newest"}, "invalid argument 2: hex string without 0x prefix"},
  };
  for (const auto& c : cases) {
    auto r = fn(c.params);
    // Must be an ASSERT: error() may be read only when the call failed. The dumped parameters name
    // the case.
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().code, rpc::kInvalidParams) << c.params.dump();
    EXPECT_EQ(r.error().message, c.message) << c.params.dump();
  }
}

TEST(Binder, BlockNumberOrHashTakesEveryForm) {
  const std::string h = "0x" + std::string(64, 'a');
  auto byHash = ArgDecoder<BlockNumberOrHash>::Decode(json(h));
  ASSERT_TRUE(byHash);
  // The bare 66-character text must land in hash and leave number unset.
  EXPECT_TRUE(byHash->hash && !byHash->number);
  auto obj = ArgDecoder<BlockNumberOrHash>::Decode(json{{"blockHash", h}, {"requireCanonical", true}});
  ASSERT_TRUE(obj);
  EXPECT_TRUE(obj->requireCanonical);
  auto num = ArgDecoder<BlockNumberOrHash>::Decode(json{{"blockNumber", "latest"}});
  ASSERT_TRUE(num);
  EXPECT_EQ(*num->number, kLatestBlockNumber);
  // Naming both forms is refused, and so is naming neither, as the empty object does.
  EXPECT_FALSE(ArgDecoder<BlockNumberOrHash>::Decode(json{{"blockNumber", "0x1"}, {"blockHash", h}}));
  EXPECT_FALSE(ArgDecoder<BlockNumberOrHash>::Decode(json::object()));
}

TEST(Binder, FilterCriteriaReadsAddressesAndTopicSets) {
  const std::string a = "0x00000000000000000000000000000000000000aa", t = "0x" + std::string(64, '1');
  // The four topic positions are a null, a single topic, a list of two and a list holding a null.
  auto c = ArgDecoder<FilterCriteria>::Decode(
      json{{"address", a}, {"topics", json::array({nullptr, t, json::array({t, t}), json::array({t, nullptr})})}});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->addresses.size(), 1u);
  ASSERT_EQ(c->topics.size(), 4u);
  EXPECT_TRUE(c->topics[0].empty());
  EXPECT_EQ(c->topics[1].size(), 1u);
  // Both entries are the same topic, so a size of 2 shows that duplicates are kept.
  EXPECT_EQ(c->topics[2].size(), 2u);
  EXPECT_TRUE(c->topics[3].empty());  // a null in an OR-list matches anything
  // A bound that was not sent stays unset instead of getting a default.
  EXPECT_FALSE(c->fromBlock);
}

}  // namespace
}  // namespace eth::ethapi
