// The trie vectors of the Ethereum conformance suite: every case must reach the expected root.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "ethlib/common/hex.h"
#include "ethlib/trie/iterator.h"
#include "ethlib/trie/secure_trie.h"

namespace eth::trie {
namespace {

using nlohmann::json;

// An unreadable file records a failure without ending the test and yields an empty object; both
// tests then stop at their assertion that the document is not empty.
json load(const std::string& name) {
  const std::string path = std::string(ORVANE_TESTDATA) + "/ethereum-tests/TrieTests/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  if (!in.good()) return json::object();
  return json::parse(in);
}

// Strings beginning with 0x are hex; anything else stands for its own bytes; null is no value.
Bytes field(const json& j) {
  if (j.is_null()) return {};
  const std::string s = j.get<std::string>();
  if (s.starts_with("0x")) {
    auto b = FromHex(s.substr(2));
    // Malformed hex fails the test here but still returns empty bytes, so the remaining cases go
    // on running.
    EXPECT_TRUE(b) << s;
    return b ? *b : Bytes();
  }
  return ToBytes(s);
}

// The array form is a sequence of operations: order matters, a key may recur, and a null value
// turns into empty bytes, which delete the key. The object form has unique keys, and each is
// wrapped as json so that field applies the 0x rule to it too.
std::vector<std::pair<Bytes, Bytes>> inputs(const json& in) {
  std::vector<std::pair<Bytes, Bytes>> out;
  if (in.is_array()) {
    for (const auto& kv : in) out.emplace_back(field(kv[0]), field(kv[1]));
  } else {
    for (const auto& [k, v] : in.items()) out.emplace_back(field(json(k)), field(v));
  }
  return out;
}

// T is Trie or SecureTrie, built with no database, so the root comes from nodes held in memory
// alone.
template <typename T>
Hash build(const std::vector<std::pair<Bytes, Bytes>>& ops) {
  T t;
  for (const auto& [k, v] : ops) EXPECT_TRUE(t.Update(k, v));
  return t.Hash();
}

struct File {
  std::string name;
  bool secure;
  bool anyOrder;  // the root must not depend on insertion order
};

void PrintTo(const File& f, std::ostream* os) { *os << f.name; }

class TrieVectors : public ::testing::TestWithParam<File> {};

TEST_P(TrieVectors, RootsMatch) {
  const File& f = GetParam();
  const json tests = load(f.name);
  ASSERT_FALSE(tests.empty());
  int passed = 0;
  for (const auto& [name, tc] : tests.items()) {
    auto ops = inputs(tc["in"]);
    const auto want = Hash::FromHex(tc["root"].get<std::string>());
    ASSERT_TRUE(want) << name;
    auto got = f.secure ? build<SecureTrie>(ops) : build<Trie>(ops);
    EXPECT_EQ(got.Hex(), want->Hex()) << f.name << " / " << name;
    if (f.anyOrder) {
      // Reversing is valid only for files flagged anyOrder: if a case wrote a key and later
      // deleted it, the reversed run would delete first and end with the key present.
      std::reverse(ops.begin(), ops.end());
      got = f.secure ? build<SecureTrie>(ops) : build<Trie>(ops);
      EXPECT_EQ(got.Hex(), want->Hex()) << f.name << " / " << name << " (reversed)";
    }
    ++passed;
  }
  EXPECT_GT(passed, 0);
  std::cout << f.name << ": " << passed << " cases\n";
}

INSTANTIATE_TEST_SUITE_P(Files, TrieVectors,
                         ::testing::Values(File{"trietest.json", false, false},
                                           File{"trietest_secureTrie.json", true, false},
                                           File{"trieanyorder.json", false, true},
                                           File{"trieanyorder_secureTrie.json", true, true},
                                           File{"hex_encoded_securetrie_test.json", true, true}),
                         [](const auto& info) {
                           // Cuts the five characters of ".json", because a test name may not
                           // contain a dot: "trietest.json" becomes "trietest".
                           std::string n = info.param.name.substr(0, info.param.name.size() - 5);
                           return n;
                         });

// Each case names, for a probe key, the nearest stored keys below and above it.
TEST(TrieNextPrevVectors, NearestKeys) {
  const json tests = load("trietestnextprev.json");
  ASSERT_FALSE(tests.empty());
  for (const auto& [name, tc] : tests.items()) {
    Trie t;
    // The value is a filler, but it must not be empty, since an empty value deletes.
    for (const auto& k : tc["in"]) ASSERT_TRUE(t.Update(ToBytes(k.get<std::string>()), AsView("x")));
    for (const auto& probe : tc["tests"]) {
      const Bytes key = ToBytes(probe[0].get<std::string>());
      std::string prev, next;
      // Keys come in ascending order, so the last one below the probe to be assigned is the
      // nearest. With none below, prev stays empty.
      LeafIterator all(t);
      while (all.Next()) {
        if (std::lexicographical_compare(all.Key().begin(), all.Key().end(), key.begin(), key.end())) {
          prev = ToString(all.Key());
        }
      }
      // Iteration starts at the first key not below the probe, which may be the probe itself.
      // Skipping an equal key makes next strictly greater.
      LeafIterator from(t, key);
      while (from.Next()) {
        if (!std::equal(from.Key().begin(), from.Key().end(), key.begin(), key.end())) {
          next = ToString(from.Key());
          break;
        }
      }
      EXPECT_EQ(prev, probe[1].get<std::string>()) << name << " prev of " << ToString(key);
      EXPECT_EQ(next, probe[2].get<std::string>()) << name << " next of " << ToString(key);
    }
  }
}

}  // namespace
}  // namespace eth::trie
