// The main-net genesis allocation as a secure trie of accounts must hash to the main-net state
// root, in memory and after a round trip through LevelDB.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "ethlib/common/uint256.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/db/leveldb/leveldb_database.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/iterator.h"
#include "ethlib/trie/secure_trie.h"

namespace eth::trie {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainnetRoot = "d7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544";

// Address and RLP account [nonce, balance, storage root, code hash] of every allocation.
std::vector<std::pair<Address, Bytes>> mainnetAccounts() {
  std::ifstream in(std::string(ORVANE_TESTDATA) + "/mainnet-genesis.json");
  EXPECT_TRUE(in.good());
  if (!in.good()) return {};
  const auto genesis = nlohmann::json::parse(in);
  std::vector<std::pair<Address, Bytes>> out;
  for (const auto& [addr, acc] : genesis.at("alloc").items()) {
    auto a = Address::FromHex(addr);
    auto balance = uint256::FromString(acc.at("balance").get<std::string>());
    EXPECT_TRUE(a && balance) << addr;
    if (!a || !balance) continue;
    out.emplace_back(*a, rlp::ListBuilder()
                             .Uint(uint64_t(0))
                             .Uint(*balance)
                             .Bytes_(kEmptyRootHash)
                             .Bytes_(kEmptyCodeHash)
                             .Finish());
  }
  return out;
}

TEST(MainnetGenesis, StateRootInMemoryAndAfterReopeningFromLevelDB) {
  const auto accounts = mainnetAccounts();
  ASSERT_EQ(accounts.size(), 8893u);

  SecureTrie mem;
  for (const auto& [addr, acc] : accounts) ASSERT_TRUE(mem.Update(addr, acc));
  EXPECT_EQ(mem.Hash().Hex(), kMainnetRoot);

  const fs::path dir = fs::temp_directory_path() / ("orvane-genesis-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Hash root;
  {
    auto store = db::LevelDBDatabase::Open(dir.string());
    ASSERT_TRUE(store) << store.error().message;
    NodeDatabase nodes(**store);
    SecureTrie t(&nodes);
    for (const auto& [addr, acc] : accounts) ASSERT_TRUE(t.Update(addr, acc));
    auto committed = t.Commit();
    ASSERT_TRUE(committed) << committed.error().message;
    root = *committed;
    EXPECT_EQ(root.Hex(), kMainnetRoot);
  }

  // A fresh store handle and node database: nothing can come from a cache.
  auto store = db::LevelDBDatabase::Open(dir.string());
  ASSERT_TRUE(store) << store.error().message;
  NodeDatabase nodes(**store);
  auto reopened = SecureTrie::Open(root, &nodes);
  ASSERT_TRUE(reopened) << reopened.error().message;
  for (const auto& [addr, acc] : accounts) {
    auto got = reopened->Get(addr);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(*got, acc) << addr.Hex();
  }
  EXPECT_EQ(reopened->Hash().Hex(), kMainnetRoot);

  // A dump walks every account and names it through the stored preimages.
  std::map<Address, Bytes> want(accounts.begin(), accounts.end());
  size_t seen = 0;
  Bytes last;
  LeafIterator it(reopened->Inner());
  while (it.Next()) {
    EXPECT_TRUE(last.empty() || std::lexicographical_compare(last.begin(), last.end(), it.Key().begin(),
                                                             it.Key().end()));
    last = ToBytes(it.Key());
    auto pre = reopened->GetKey(it.Key());
    ASSERT_TRUE(pre && *pre);
    auto found = want.find(Address::FromView(**pre));
    ASSERT_NE(found, want.end());
    EXPECT_EQ(found->second, ToBytes(it.Value()));
    ++seen;
  }
  EXPECT_TRUE(it.Error());
  EXPECT_EQ(seen, accounts.size());

  store->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace eth::trie
