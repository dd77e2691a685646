#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/derive.h"
#include "ethlib/trie/ordered_root.h"
#include "ethlib/trie/trie.h"

namespace eth::trie {
namespace {

using Map = std::map<Bytes, Bytes>;  // bytewise order, as OrderedRoot wants its entries

Hash trieRoot(const Map& m) {
  Trie t;
  for (const auto& [k, v] : m) EXPECT_TRUE(t.Update(k, v));
  return t.Hash();
}

Hash orderedRoot(const Map& m) {
  std::vector<KeyValue> entries;
  for (const auto& [k, v] : m) entries.push_back({k, v});
  return OrderedRoot(entries);
}

Bytes B(std::string_view s) { return ToBytes(s); }

// Contents whose tries take every node shape: leaves and values small enough to be embedded
// in their parent, a key that ends where others go on (a value in a branch), extensions over
// shared prefixes, at the root and below.
TEST(OrderedRoot, EqualsTrieRootForEveryNodeShape) {
  const std::vector<Map> cases = {
      {},
      {{B("a"), B("1")}},
      {{B("dog"), B("puppy")}},
      {{B(""), B("empty key")}},
      {{B(""), B("v")}, {B("a"), B("w")}},
      {{B("do"), B("verb")}, {B("dog"), B("puppy")}, {B("doge"), B("coin")}, {B("horse"), B("stallion")}},
      {{B("abc"), B("x")}, {B("abd"), B("y")}},                    // embedded leaves under a branch
      {{B("abc"), Bytes(40, 1)}, {B("abd"), Bytes(40, 2)}},        // hashed leaves
      {{B("a"), B("1")}, {B("ab"), B("2")}, {B("abc"), B("3")}},   // each key a prefix of the next
      {{Bytes{0x00}, B("lo")}, {Bytes{0x0f}, B("mid")}, {Bytes{0xf0}, B("hi")}, {Bytes{0xff}, B("top")}},
      {{*FromHex("0123456789"), Bytes(100, 7)}, {*FromHex("0123456789ab"), B("s")}},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(orderedRoot(cases[i]), trieRoot(cases[i])) << "case " << i;
}

TEST(OrderedRoot, EqualsTrieRootForRandomContents) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    Map m;
    const size_t n = rng() % 300 + 1;
    for (size_t i = 0; i < n; ++i) {
      // Short keys over a small alphabet share prefixes and end inside one another; hashed keys
      // do neither.
      Bytes key;
      if (round % 2 == 0) {
        key.resize(rng() % 4);
        for (auto& b : key) b = uint8_t(rng() % 3 * 0x11);
      } else {
        key = ToBytes(Keccak256(rlp::EncodeUint(uint64_t(rng()))).View());
      }
      m[key] = Bytes(rng() % 70 + 1, uint8_t(rng()));
    }
    EXPECT_EQ(orderedRoot(m), trieRoot(m)) << "round " << round;
  }
}

using ItemFn = std::function<void(size_t, Bytes&)>;

// listTrieRoot: the root of a trie holding items 0..n-1 under RLP(index), built by insertion;
// an empty item is no entry.
Hash listTrieRoot(size_t n, const ItemFn& item) {
  Trie t;
  for (size_t i = 0; i < n; ++i) {
    Bytes v;
    item(i, v);
    if (!v.empty()) {
      EXPECT_TRUE(t.Update(rlp::EncodeUint(uint64_t(i)), v));
    }
  }
  return t.Hash();
}

TEST(DeriveRoot, ListRoots) {
  EXPECT_EQ(DeriveRoot(0, [](size_t, Bytes&) {}), kEmptyRootHash);
  // Keys RLP(0)=0x80 .. RLP(200): more than 127 items cross from one-byte to two-byte keys.
  for (size_t n : {1, 3, 128, 200}) {
    auto item = [](size_t i, Bytes& out) { Append(out, rlp::EncodeBytes(Bytes(i % 50 + 1, uint8_t(i)))); };
    EXPECT_EQ(DeriveRoot(n, item), listTrieRoot(n, item)) << n;
  }
}

// The lists a block commits to are keyed by RLP(index): one-byte keys up to 127, 0x80 for 0,
// two-byte keys from 128, three-byte keys from 256. The counts around those edges, with items
// both shorter and longer than a hash.
TEST(DeriveRoot, EqualsTrieRootAroundKeyLengthEdges) {
  for (size_t n : {0, 1, 2, 16, 17, 127, 128, 129, 255, 256, 257, 2000}) {
    for (size_t size : {1, 5, 31, 32, 120}) {
      auto item = [size](size_t i, Bytes& out) { out.assign(size + i % 3, uint8_t(i * 31 + 1)); };
      EXPECT_EQ(DeriveRoot(n, item), listTrieRoot(n, item)) << n << " items of " << size << " bytes";
    }
  }
}

TEST(DeriveRoot, EmptyItemIsNoEntry) {
  auto item = [](size_t i, Bytes& out) {
    if (i % 3 != 1) out = Bytes(40, uint8_t(i));
  };
  EXPECT_EQ(DeriveRoot(300, item), listTrieRoot(300, item));
  EXPECT_EQ(DeriveRoot(3, [](size_t, Bytes&) {}), kEmptyRootHash);
}

TEST(OrderedRoot, RefusesEntriesItCannotBuildFrom) {
  const Bytes a = B("a"), b = B("b"), v = B("v"), none;
  const std::vector<std::vector<KeyValue>> bad = {
      {{b, v}, {a, v}},     // descending
      {{a, v}, {a, v}},     // the same key twice
      {{a, v}, {b, none}},  // an empty value
  };
  for (const auto& entries : bad) EXPECT_THROW((void)OrderedRoot(entries), std::logic_error);
}

}  // namespace
}  // namespace eth::trie
