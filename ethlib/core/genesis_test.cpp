/*
 * Checks that genesis JSON is decoded or refused with the right message, that the built-in
 * main-net genesis yields the known block hash, and that setting up a database is repeatable. Text
 * goes through Genesis::FromJson, the result through ToBlock or SetupGenesisBlock, and the stored
 * records are read back with rawdb. The setup tests reuse one in-memory store across several
 * calls, so their steps depend on order: later calls see what the first one wrote.
 */
#include "ethlib/core/genesis.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ethlib/core/chain_db.h"
#include "ethlib/db/memory_database.h"

namespace eth {
namespace {

// A small valid genesis with one funded account. Its gas limit 0x47b760 is 4700000 and its
// difficulty 0x400 is 1024; the tests below compare against these values.
const char* kMinimal = R"({"config": {"chainId": 15, "homesteadBlock": 0}, "gasLimit": "0x47b760",
  "difficulty": "0x400", "alloc": {"0x0000000000000000000000000000000000000001": {"balance": "1000"}}})";

// Appends one field to an otherwise acceptable genesis. For the key alloc the object then holds
// alloc twice, and the cases that use it expect the second, appended one to be decoded.
std::string withField(const std::string& key, const std::string& value) {
  return std::string(R"({"config": {}, "gasLimit": "1", "difficulty": "1", "alloc": {}, ")") + key +
         "\": " + value + "}";
}

TEST(Genesis, DecodingErrors) {
  struct Case {
    std::string json;
    std::string err;  // empty: accepted
  };
  // Besides missing fields, the cases pin the limits: 0x10000000000000000 is 2^64, one more than a
  // 64-bit gas limit holds, and 0x1 followed by 64 zeros is 2^256, one more than the difficulty
  // holds. Key case is ignored. A null is refused for extraData but accepted for parentHash, and
  // alloc keys may omit the 0x prefix that coinbase needs.
  const Case cases[] = {
      {R"({"difficulty": "1", "alloc": {}})", "missing required field 'gasLimit' for Genesis"},
      {R"({"gasLimit": "1", "alloc": {}})", "missing required field 'difficulty' for Genesis"},
      {R"({"gasLimit": "1", "difficulty": "1"})", "missing required field 'alloc' for Genesis"},
      {R"({"alloc": {}})", "missing required field 'gasLimit' for Genesis"},
      {R"({"gasLimit": 4712388, "difficulty": "1", "alloc": {}})",
       "json: cannot unmarshal number into Genesis field gasLimit of type string"},
      {R"({"gasLimit": "4712388", "difficulty": "1", "alloc": {}})", ""},
      {R"({"gasLimit": "0x47E7C4", "difficulty": "1", "alloc": {}})", ""},
      {R"({"GASLIMIT": "1", "Difficulty": "1", "ALLOC": {}})", ""},
      {R"({"gasLimit": "zz", "difficulty": "1", "alloc": {}})", "invalid hex or decimal integer \"zz\""},
      {R"({"gasLimit": "0x10000000000000000", "difficulty": "1", "alloc": {}})",
       "invalid hex or decimal integer \"0x10000000000000000\""},
      {R"({"gasLimit": "", "difficulty": "-1", "alloc": {}})", "invalid hex or decimal integer \"-1\""},
      {R"({"gasLimit": "1", "difficulty": "0x1)" + std::string(64, '0') + R"(", "alloc": {}})",
       "invalid hex or decimal integer \"0x1" + std::string(64, '0') + "\""},
      {withField("extraData", "null"), "cannot unmarshal non-string as hex data"},
      {withField("extraData", "\"abcd\""), "missing 0x prefix for hex data"},
      {withField("extraData", "\"0xabc\""), "hex string has odd length"},
      {withField("extraData", "\"0xzz\""), "invalid hex"},
      {withField("mixHash", "\"0x1234\""), "hex string has length 4, want 64 for common.Hash"},
      {withField("coinbase", "\"0x" + std::string(40, '0') + "\""), ""},
      {withField("coinbase", "\"" + std::string(40, '0') + "\""), "missing 0x prefix for hex data"},
      {withField("parentHash", "null"), ""},
      {withField("alloc", "{\"" + std::string(40, 'a') + "\": {\"balance\": \"1\"}}"), ""},
      {withField("alloc", "{\"" + std::string(39, 'a') + "\": {\"balance\": \"1\"}}"), "hex string has odd length"},
      {withField("alloc", "{\"" + std::string(38, 'a') + "\": {\"balance\": \"1\"}}"),
       "hex string has length 38, want 40 for common.Address"},
      {withField("alloc", "{\"" + std::string(40, 'a') + "\": {\"nonce\": \"1\"}}"),
       "missing required field 'balance' for GenesisAccount"},
      {withField("alloc", "{\"" + std::string(40, 'a') + "\": {\"balance\": \"1\", \"code\": null}}"),
       "cannot unmarshal non-string as hex data"},
      {"{\"gasLimit\": ", "syntax error"},
  };
  for (const auto& c : cases) {
    auto g = Genesis::FromJson(c.json);
    if (c.err.empty()) {
      EXPECT_TRUE(g) << c.json << ": " << (g ? "" : g.error().message);
    } else {
      // The assertion must come first, since the next line reads error(), which only a refused
      // genesis has.
      ASSERT_FALSE(g) << c.json;
      // Matching a substring lets the decoder add context around the expected text.
      EXPECT_NE(g.error().message.find(c.err), std::string::npos) << c.json << " -> " << g.error().message;
    }
  }
}

// Decoding stops after the first complete JSON value, so text behind it is no error and does not
// change the fields.
TEST(Genesis, OnlyTheFirstValueIsRead) {
  auto g = Genesis::FromJson(std::string(kMinimal) + " trailing garbage {");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->gasLimit, 0x47b760u);
  EXPECT_EQ(g->alloc.size(), 1u);
}

TEST(Genesis, MainnetBlockHash) {
  Genesis g = DefaultGenesisBlock();
  EXPECT_EQ(g.alloc.size(), 8893u);
  auto block = g.ToBlock(nullptr);
  ASSERT_TRUE(block);
  // The state root covers the accounts only. Checking it before the block hash tells a wrong
  // allocation apart from a wrong header field.
  EXPECT_EQ(block->Root().Hex(), "d7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544");
  EXPECT_EQ(block->Hash(), kMainnetGenesisHash);

  // The file form of the same genesis gives the same block.
  std::ifstream in(std::string(ORVANE_TESTDATA) + "/mainnet-genesis.json");
  std::stringstream text;
  text << in.rdbuf();
  auto fromFile = Genesis::FromJson(text.str());
  ASSERT_TRUE(fromFile) << fromFile.error().message;
  // Comparing the allocations separately shows whether a differing hash comes from the accounts.
  EXPECT_EQ(fromFile->alloc, g.alloc);
  EXPECT_EQ(fromFile->ToBlock(nullptr)->Hash(), kMainnetGenesisHash);
}

TEST(Genesis, SetupWritesOnceAndRefusesAnother) {
  db::MemoryDatabase store;
  auto g = Genesis::FromJson(kMinimal);
  ASSERT_TRUE(g);
  auto first = SetupGenesisBlock(store, &*g);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(**rawdb::ReadCanonicalHash(store, 0), first->hash);
  EXPECT_EQ(**rawdb::ReadHeadBlockHash(store), first->hash);
  // Block 0 has no ancestors, so its total difficulty is just its own difficulty.
  EXPECT_EQ(**rawdb::ReadTd(store, first->hash, 0), uint256(0x400));
  EXPECT_EQ(**rawdb::ReadChainConfig(store, first->hash), *g->config);

  auto again = SetupGenesisBlock(store, &*g);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hash, first->hash);

  Genesis other = *g;
  // One unit more in a single balance, 1001 for 1000, changes the state root and with it the hash
  // of block 0, which makes this a different chain.
  other.alloc.begin()->second.balance = 1001;
  auto refused = SetupGenesisBlock(store, &other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "database already contains an incompatible genesis block (have " +
                                         first->hash.Hex() + ", new " + other.ToBlock(nullptr)->Hash().Hex() + ")");
  // The refused setup must leave the first genesis in place.
  EXPECT_EQ(**rawdb::ReadCanonicalHash(store, 0), first->hash);

  // New rules for the same block 0 replace the stored ones while no upgrade has passed.
  Genesis rules = *g;
  // The rules are not part of the block hash, so this genesis still matches the stored block 0 and
  // only the configuration stored under that hash changes.
  rules.config->eip155Block = 5;
  auto rewritten = SetupGenesisBlock(store, &rules);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(**rawdb::ReadChainConfig(store, first->hash), *rules.config);

  Genesis noConfig = *g;
  // A genesis without rules is refused even though its block matches the stored one and the store
  // already holds a configuration.
  noConfig.config.reset();
  auto none = SetupGenesisBlock(store, &noConfig);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "genesis has no chain configuration");
}

TEST(Genesis, EmptyDatabaseGetsMainnet) {
  db::MemoryDatabase store;
  // With a null genesis and nothing stored, setup falls back to the main network.
  auto r = SetupGenesisBlock(store, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->hash, kMainnetGenesisHash);
  EXPECT_EQ(r->config, MainnetChainConfig());
  // Started again without a genesis, the stored rules are used.
  auto again = SetupGenesisBlock(store, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hash, kMainnetGenesisHash);
}

}  // namespace
}  // namespace eth
