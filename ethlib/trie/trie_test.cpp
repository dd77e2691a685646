/*
 * Checks the trie, its key encoding, its leaf iterator and the secure trie, using a std::map of
 * the same content as the reference. rootOf builds a fresh trie from such a map and dump reads a
 * trie back through the iterator, so a test can compare root and content after any sequence of
 * operations. Storage tests commit through a NodeDatabase over a MemoryDatabase and reopen by root
 * hash, often with a cache size of 0 so that loads reach the store. Failure tests remove or
 * overwrite stored nodes and inspect the error that comes back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <thread>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/db/memory_database.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/encoding.h"
#include "ethlib/trie/iterator.h"
#include "ethlib/trie/secure_trie.h"

namespace eth::trie {
namespace {

using Map = std::map<Bytes, Bytes>;

Bytes B(std::string_view s) { return ToBytes(s); }

// An absent key is a successful lookup with an empty value, so it gives "". Only a failed lookup
// gives "<error>", which keeps the two apart in comparisons.
std::string get(Trie& t, std::string_view key) {
  auto v = t.Get(AsView(key));
  EXPECT_TRUE(v) << v.error().message;
  return v ? ToString(*v) : "<error>";
}

// The root a fresh trie reaches from the map's content: whatever sequence of operations led to
// a content, the root must be this one.
Hash rootOf(const Map& m) {
  Trie t;
  for (const auto& [k, v] : m) EXPECT_TRUE(t.Update(k, v));
  return t.Hash();
}

// The iterator also stops when a node cannot be loaded, so Error is checked afterwards; otherwise
// a partial map could pass for the whole content.
Map dump(const Trie& t) {
  Map out;
  LeafIterator it(t);
  while (it.Next()) out.emplace(ToBytes(it.Key()), ToBytes(it.Value()));
  EXPECT_TRUE(it.Error()) << it.Error().error().message;
  return out;
}

// Keys from a small alphabet and short lengths, so that prefixes, shared paths and the empty
// key all occur often.
Bytes randomKey(std::mt19937& rng) {
  // Lengths run from 0 to 3 and bytes are 0x00, 0x11 or 0x22, so there are just 1 + 3 + 9 + 27 =
  // 40 short keys and collisions are frequent.
  Bytes k(rng() % 4);
  for (auto& b : k) b = uint8_t(rng() % 3 * 0x11);
  // Growing to 32 bytes keeps the short key as a prefix, so long keys still share paths with short
  // ones.
  if (rng() % 4 == 0) k.resize(32, uint8_t(rng()));  // long keys give hashed (non-embedded) nodes
  return k;
}

TEST(HexPrefix, EncodesAndRejects) {
  struct Case {
    Bytes nibbles;
    std::string compact;
  };
  // The first nibble is a flag: 2 marks a leaf (terminator present) and 1 an odd number of
  // nibbles. Five nibbles without a terminator give flag 1 and "112345"; six with one give flag 2,
  // a zero padding nibble and "200f1cb8".
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, "112345"},
      {{0, 1, 2, 3, 4, 5}, "00012345"},
      {{0, 15, 1, 12, 11, 8, kTerminator}, "200f1cb8"},
      {{15, 1, 12, 11, 8, kTerminator}, "3f1cb8"},
      {{kTerminator}, "20"},
      {{}, "00"},
  };
  for (const auto& c : cases) {
    Bytes out;
    AppendCompact(out, c.nibbles);
    EXPECT_EQ(Hex(out), c.compact);
    EXPECT_EQ(CompactLen(c.nibbles), out.size());
    auto back = CompactToHex(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.nibbles);
  }
  // These have no flag at all, a flag above 3, and, for "01" and "2f", an even-length flag whose
  // padding nibble is not zero.
  for (auto bad : {"", "40", "01", "2f"}) {
    EXPECT_FALSE(CompactToHex(*FromHex(bad))) << bad;
  }
}

TEST(Trie, GetUpdateDelete) {
  Trie t;
  EXPECT_EQ(t.Hash(), kEmptyRootHash);
  struct Step {
    std::string key, value;  // empty value deletes
  };
  // The steps run in order on one trie, and the root is compared after each, so a failure names
  // the key whose step broke it.
  const Step steps[] = {
      {"do", "verb"}, {"dog", "puppy"}, {"doge", "coin"}, {"horse", "stallion"},
      {"", "empty key"}, {"dog", "hound"},  // overwrite inside a chain of prefixes
      {"do", ""},                           // delete a key that is a prefix of others
      {"missing", ""},                      // deleting an absent key changes nothing
      {"dogeX", "x"}, {"dogeX", ""},
  };
  Map want;
  for (const auto& s : steps) {
    ASSERT_TRUE(t.Update(B(s.key), B(s.value)));
    if (s.value.empty()) {
      want.erase(B(s.key));
    } else {
      want[B(s.key)] = B(s.value);
    }
    EXPECT_EQ(t.Hash(), rootOf(want)) << "after " << s.key;
  }
  EXPECT_EQ(get(t, "dog"), "hound");
  // Three ways to be absent: "do" was deleted while longer keys remain, "d" is only a shared
  // prefix, and "doges" runs past a stored key.
  EXPECT_EQ(get(t, "do"), "");
  EXPECT_EQ(get(t, "d"), "");
  EXPECT_EQ(get(t, "doges"), "");
  EXPECT_EQ(get(t, ""), "empty key");
  EXPECT_EQ(dump(t), want);

  for (const auto& [k, v] : Map(want)) ASSERT_TRUE(t.Delete(k));
  // Removing the last key must bring back the empty root, with no leftover branch or extension.
  EXPECT_EQ(t.Hash(), kEmptyRootHash);
}

// Random updates and deletes against a map: every root must equal the root of a fresh trie of the
// same content, and a commit and reopen in the middle must change nothing.
TEST(Trie, RandomOperationsMatchAFreshTrie) {
  // Fixed seeds make a failing sequence repeatable from the seed in the message.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    db::MemoryDatabase store;
    NodeDatabase nodes(store, 0);  // no cache: every load goes to the store
    Trie t(&nodes);
    Map want;
    for (int op = 0; op < 300; ++op) {
      const Bytes key = randomKey(rng);
      if (rng() % 3 == 0) {
        ASSERT_TRUE(t.Delete(key));
        want.erase(key);
      } else {
        // Mostly short values; some need two- and three-byte RLP lengths.
        const size_t sizes[] = {1 + rng() % 40, 300, 70000};
        // Of 200 picks, 0 selects 70000 bytes, 1 to 7 select 300, and the rest 1 to 40. The sizes
        // start at 1 because an empty value would delete the key while the map kept it.
        const uint32_t pick = rng() % 200;
        const Bytes value(sizes[pick == 0 ? 2 : pick < 8 ? 1 : 0], uint8_t(rng()));
        ASSERT_TRUE(t.Update(key, value));
        want[key] = value;
      }
      // Fires at operations 49, 99 and so on up to 299. The reopened trie replaces t, so later
      // changes work on nodes loaded from the store, and the checks after the loop also read a
      // reopened trie.
      if (op % 50 == 49) {
        auto root = t.Commit();
        ASSERT_TRUE(root) << root.error().message;
        auto reopened = Trie::Open(*root, &nodes);
        ASSERT_TRUE(reopened) << reopened.error().message;
        t = std::move(*reopened);
      }
    }
    ASSERT_EQ(t.Hash(), rootOf(want)) << "seed " << seed;
    ASSERT_EQ(dump(t), want) << "seed " << seed;
    for (const auto& [k, v] : want) ASSERT_EQ(*t.Get(k), v);
  }
}

TEST(Trie, CopiesAreIndependent) {
  db::MemoryDatabase store;
  NodeDatabase nodes(store);
  Trie a(&nodes);
  for (std::string k : {"alpha", "alps", "beta", "gamma"}) ASSERT_TRUE(a.Update(B(k), B(k + "-v")));
  ASSERT_TRUE(a.Commit());
  // Left uncommitted so that the copy has to carry changes the store does not hold, as well as
  // committed nodes.
  ASSERT_TRUE(a.Update(B("delta"), B("uncommitted")));
  const Hash before = a.Hash();

  Trie b = a.Copy();
  ASSERT_TRUE(b.Update(B("alpha"), B("changed")));
  ASSERT_TRUE(b.Delete(B("beta")));
  ASSERT_TRUE(b.Update(B("alpine"), B("new")));
  // The copy commits into the same node database, which must not disturb a's nodes or its pending
  // change.
  ASSERT_TRUE(b.Commit());

  EXPECT_EQ(a.Hash(), before);
  EXPECT_EQ(get(a, "alpha"), "alpha-v");
  EXPECT_EQ(get(a, "beta"), "beta-v");
  EXPECT_EQ(get(a, "alpine"), "");
  EXPECT_EQ(get(b, "alpha"), "changed");
  EXPECT_EQ(get(b, "delta"), "uncommitted");
  EXPECT_EQ(b.Hash(), rootOf({{B("alpha"), B("changed")}, {B("alps"), B("alps-v")},
                              {B("gamma"), B("gamma-v")}, {B("delta"), B("uncommitted")},
                              {B("alpine"), B("new")}}));
}

// Copies share nodes; each may be used by its own thread while the other changes and commits.
TEST(Trie, CopiesOnSeparateThreads) {
  db::MemoryDatabase store;
  NodeDatabase nodes(store);
  Trie base(&nodes);
  Map content;
  for (uint64_t i = 0; i < 500; ++i) {
    const Bytes k = Keccak256(rlp::EncodeUint(i)).ToBytes();
    ASSERT_TRUE(base.Update(k, Bytes(20, uint8_t(i))));
    content[k] = Bytes(20, uint8_t(i));
  }
  ASSERT_TRUE(base.Commit());
  const Hash baseRoot = base.Hash();
  std::vector<Trie> copies;
  // All copies are made before any thread starts, so base is not used while they change.
  for (int w = 0; w < 4; ++w) copies.push_back(base.Copy());

  // Sized in advance so that each thread writes its own element and the vector does not
  // reallocate.
  std::vector<Hash> roots(copies.size());
  std::vector<std::thread> threads;
  for (size_t w = 0; w < copies.size(); ++w) {
    threads.emplace_back([&, w] {
      Trie& t = copies[w];
      for (int round = 0; round < 5; ++round) {
        // Thread w changes keys w, w + 7, w + 14 and so on, so each copy changes different keys,
        // and a change leaking between copies would alter a root.
        for (uint64_t i = w; i < 500; i += 7) {
          const Bytes k = Keccak256(rlp::EncodeUint(i)).ToBytes();
          EXPECT_TRUE(t.Update(k, Bytes(20 + round, uint8_t(w))));
          // Reads a neighbour the thread does not change. Thread 2 reaches i = 499 and asks for
          // key 500, which was not stored; that lookup must still succeed.
          EXPECT_TRUE(t.Get(Keccak256(rlp::EncodeUint(i + 1)).ToBytes()));
        }
        // Copies 0 and 2 commit while 1 and 3 only change nodes in memory, so both kinds of work
        // overlap.
        if (w % 2 == 0) {
          EXPECT_TRUE(t.Commit());
        }
      }
      roots[w] = t.Hash();
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(base.Hash(), baseRoot);
  EXPECT_EQ(dump(base), content);
  for (size_t w = 0; w < copies.size(); ++w) {
    Map want = content;
    // The last round is 4, so the surviving values are 20 + 4 = 24 bytes long.
    for (uint64_t i = w; i < 500; i += 7) want[Keccak256(rlp::EncodeUint(i)).ToBytes()] = Bytes(24, uint8_t(w));
    EXPECT_EQ(roots[w], rootOf(want)) << w;
  }
}

TEST(Trie, CommitWritesOnlyChangedNodes) {
  db::MemoryDatabase store;
  NodeDatabase nodes(store);
  Trie t(&nodes);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(t.Update(Keccak256(rlp::EncodeUint(uint64_t(i))), B("value")));
  ASSERT_TRUE(t.Commit());
  const size_t stored = store.Len();

  auto batch = store.NewBatch();
  ASSERT_TRUE(t.Commit(batch.get()));
  EXPECT_EQ(batch->ValueSize(), 0u);  // nothing changed since the last commit

  // Key 7 already exists, so this replaces a value and leaves the shape of the trie alone.
  ASSERT_TRUE(t.Update(Keccak256(rlp::EncodeUint(uint64_t(7))), B("other")));
  ASSERT_TRUE(t.Commit(batch.get()));
  EXPECT_EQ(store.Len(), stored);  // a given batch is left for the caller to write
  ASSERT_TRUE(batch->Write());
  // The rewritten nodes have new hashes and join the old ones in the store, so the count grows
  // even though no key was added.
  EXPECT_GT(store.Len(), stored);
  EXPECT_LE(store.Len(), stored + 4);  // just the path from the root to the changed leaf
}

// A node under 32 bytes is normally embedded in its parent, but a root has no parent and can only
// be found by hash. Here the leaf is c4 82 20 61 62, five bytes.
TEST(Trie, SmallRootIsStoredUnderItsHash) {
  db::MemoryDatabase store;
  NodeDatabase nodes(store);
  Trie t(&nodes);
  ASSERT_TRUE(t.Update(B("a"), B("b")));  // the whole trie encodes in fewer than 32 bytes
  auto root = t.Commit();
  ASSERT_TRUE(root);
  auto reopened = Trie::Open(*root, &nodes);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(get(*reopened, "a"), "b");
  EXPECT_EQ(reopened->Hash(), *root);
}

TEST(Trie, NoDatabase) {
  Trie empty;
  EXPECT_EQ(*empty.Commit(), kEmptyRootHash);  // nothing to write
  Trie t;
  ASSERT_TRUE(t.Update(B("k"), B("v")));
  // With content to write and nowhere to put it, Commit must report an error instead of returning
  // a root that could not be reopened.
  EXPECT_FALSE(t.Commit());
  auto opened = Trie::Open(Keccak256(B("x")), nullptr);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(IsMissingNode(opened.error()));
  EXPECT_TRUE(Trie::Open(kEmptyRootHash, nullptr));
}

// A committed trie of 64 hashed keys; its store is then damaged in the ways a test names.
struct Damaged {
  // Declared before nodes, which is built over it, so that nodes is destroyed first.
  db::MemoryDatabase store;
  std::unique_ptr<NodeDatabase> nodes;
  Hash root;
  std::vector<Bytes> keys;

  Damaged() {
    NodeDatabase writer(store);
    Trie t(&writer);
    for (uint64_t i = 0; i < 64; ++i) {
      keys.push_back(Keccak256(rlp::EncodeUint(i)).ToBytes());
      // A 40-byte value makes every leaf longer than 32 bytes, so each is stored under its own
      // hash and can be damaged separately.
      EXPECT_TRUE(t.Update(keys.back(), Bytes(40, uint8_t(i))));
    }
    root = *t.Commit();
    nodes = std::make_unique<NodeDatabase>(store, 0);  // no cache hides the damage
  }
  // Applies f to every stored node except the root.
  template <typename F>
  void damageAllButRoot(F f) {
    // Keys are collected before f runs, because f deletes or overwrites entries and must not do so
    // under a live iterator.
    std::vector<Bytes> all;
    auto it = store.NewIterator();
    while (it->Next()) all.push_back(ToBytes(it->Key()));
    for (const auto& k : all) {
      if (k != root.ToBytes()) f(k);
    }
  }
};

TEST(Trie, MissingNodesAreErrors) {
  Damaged d;
  d.damageAllButRoot([&](const Bytes& k) { ASSERT_TRUE(d.store.Delete(k)); });
  auto t = Trie::Open(d.root, d.nodes.get());
  ASSERT_TRUE(t) << t.error().message;

  auto got = t->Get(d.keys[0]);
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsMissingNode(got.error())) << got.error().message;
  // Only the root is left, so the lookup fails one step down, and the reported path is the first
  // nibble of the key.
  EXPECT_NE(got.error().message.find("(path " + Hex(d.keys[0]).substr(0, 1) + ")"), std::string::npos)
      << got.error().message;

  auto up = t->Update(d.keys[1], B("v"));
  ASSERT_FALSE(up);
  EXPECT_TRUE(IsMissingNode(up.error()));
  auto del = t->Delete(d.keys[2]);
  ASSERT_FALSE(del);
  EXPECT_TRUE(IsMissingNode(del.error()));

  LeafIterator it(*t);
  // Next returns false both at the end and on a failed load; Error tells them apart and converts
  // to false when a load failed.
  EXPECT_FALSE(it.Next());
  ASSERT_FALSE(it.Error());
  EXPECT_TRUE(IsMissingNode(it.Error().error()));

  // Open loads the root itself, so an unknown root fails here and not at the first lookup.
  auto missingRoot = Trie::Open(Keccak256(B("nothing")), d.nodes.get());
  ASSERT_FALSE(missingRoot);
  EXPECT_TRUE(IsMissingNode(missingRoot.error()));
}

// A change that fails on a missing node must leave the trie as it was, not half changed.
TEST(Trie, FailedChangesLeaveTheTrieUnchanged) {
  db::MemoryDatabase store;
  NodeDatabase writer(store);
  Trie t(&writer);
  // Two leaves under a root branch, each large enough to be stored under its own hash.
  const Bytes a = *FromHex("10" + std::string(62, '1')), b = *FromHex("20" + std::string(62, '2'));
  // Shares only the nibble 2 with b, so inserting it has to split b's leaf, which means loading
  // that leaf first.
  const Bytes deep = *FromHex("21" + std::string(62, '3'));
  ASSERT_TRUE(t.Update(a, Bytes(40, 0xaa)));
  ASSERT_TRUE(t.Update(b, Bytes(40, 0xbb)));
  const Hash root = *t.Commit();
  // b's leaf below the root branch: odd leaf key (flag 3) of b's remaining 63 nibbles.
  const Hash leafB = Keccak256(
      rlp::ListBuilder().Bytes_(*FromHex("30" + std::string(62, '2'))).Bytes_(Bytes(40, 0xbb)).Finish());
  // Confirms that the hand-built encoding is the leaf the trie stored; otherwise the deletion
  // below would miss it.
  ASSERT_TRUE(*store.Has(leafB));
  ASSERT_TRUE(store.Delete(leafB));

  // A separate database without a cache, so the leaf written a moment ago cannot be served from
  // the writer's memory.
  NodeDatabase nodes(store, 0);
  auto opened = Trie::Open(root, &nodes);
  ASSERT_TRUE(opened);
  Trie& r = *opened;
  struct Change {
    std::string name;
    std::function<Status()> run;
  };
  // Deleting a would leave the root branch with one child, which must be merged with b's leaf, so
  // that delete needs the missing node too. All three changes run on the same trie, so each also
  // relies on the earlier ones having left it intact.
  const Change changes[] = {
      {"delete the sibling of the missing leaf", [&] { return r.Delete(a); }},
      {"update beside the missing leaf", [&] { return r.Update(deep, B("x")); }},
      {"delete the missing leaf", [&] { return r.Delete(b); }},
  };
  for (const auto& c : changes) {
    auto st = c.run();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(IsMissingNode(st.error())) << c.name << ": " << st.error().message;
    EXPECT_EQ(r.Hash(), root) << c.name;
    EXPECT_EQ(*r.Get(a), Bytes(40, 0xaa)) << c.name;
  }
}

TEST(Trie, CorruptNodesAreErrors) {
  Damaged d;
  // These bytes are a well-formed list of two empty strings, but an empty string is not a valid
  // hex-prefix key, as the HexPrefix test shows.
  d.damageAllButRoot([&](const Bytes& k) { ASSERT_TRUE(d.store.Put(k, B("\xc2\x80\x80"))); });
  auto t = Trie::Open(d.root, d.nodes.get());
  ASSERT_TRUE(t);
  auto got = t->Get(d.keys[0]);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("invalid trie node ")) << got.error().message;
}

// Stored data that matches its hash but is not a valid node.
TEST(Trie, UndecodableNodesAreErrors) {
  const Bytes hash32(32, 0xab);
  // Encodes to 43 bytes: one for the list header, one for the key and 41 for the value. A node of
  // 32 bytes or more must be referenced by hash, so embedding it is invalid.
  const Bytes bigEmbedded = rlp::ListBuilder().Bytes_(Bytes{0x20}).Bytes_(Bytes(40, 1)).Finish();
  // Each entry breaks one rule. For instance, the truncated one announces five payload bytes and
  // has two, and 0x41 carries flag 4.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"not a list", rlp::EncodeBytes(B("abc"))},
      {"three items", rlp::ListBuilder().Uint(1).Uint(2).Uint(3).Finish()},
      {"truncated", Bytes{0xc5, 0x82, 0x20}},
      {"bad hex-prefix flag", rlp::ListBuilder().Bytes_(Bytes{0x41}).Bytes_(B("v")).Finish()},
      {"extension to a 31-byte ref",
       rlp::ListBuilder().Bytes_(Bytes{0x11}).Bytes_(Bytes(31, 1)).Finish()},
      {"extension with empty key", rlp::ListBuilder().Bytes_(Bytes{0x00}).Bytes_(hash32).Finish()},
      {"oversized embedded node",
       rlp::ListBuilder().Bytes_(Bytes{0x11}).Raw(bigEmbedded).Finish()},
      {"leaf with list value",
       rlp::ListBuilder().Bytes_(Bytes{0x20}).Raw(rlp::ListBuilder().Finish()).Finish()},
  };
  for (const auto& [name, enc] : cases) {
    db::MemoryDatabase store;
    NodeDatabase nodes(store);
    // Stored under its true hash, so the lookup succeeds and the failure comes from decoding.
    const Hash h = Keccak256(enc);
    ASSERT_TRUE(store.Put(h, enc));
    auto t = Trie::Open(h, &nodes);
    ASSERT_FALSE(t) << name;
    EXPECT_TRUE(t.error().message.starts_with("invalid trie node " + h.Hex() + ": "))
        << name << ": " << t.error().message;
  }
}

// Nodes unused for the configured number of commits leave memory and are loaded again on demand.
TEST(Trie, ColdNodesAreUnloadedAfterCacheGenerations) {
  struct Case {
    uint32_t generations;
    bool unloaded;
  };
  // Three commits pass without touching the cold key: more than one generation, far fewer than
  // 120.
  for (const Case c : {Case{1, true}, Case{120, false}}) {
    SetCacheGenerations(c.generations);
    db::MemoryDatabase store;
    NodeDatabase nodes(store, 0);
    Trie t(&nodes);
    const Bytes cold = Keccak256(B("cold")).ToBytes();
    ASSERT_TRUE(t.Update(cold, Bytes(40, 1)));
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(t.Update(Keccak256(rlp::EncodeUint(uint64_t(i))), Bytes(40, 2)));
    for (int round = 0; round < 3; ++round) {
      // Each round adds a different key, so every commit has something to write while the cold
      // leaf stays unused.
      ASSERT_TRUE(t.Update(Keccak256(rlp::EncodeUint(uint64_t(100 + round))), Bytes(40, 3)));
      ASSERT_TRUE(t.Commit());
    }
    // With the store emptied, only what is still in memory can answer.
    auto it = store.NewIterator();
    std::vector<Bytes> keys;
    while (it->Next()) keys.push_back(ToBytes(it->Key()));
    for (const auto& k : keys) ASSERT_TRUE(store.Delete(k));
    auto got = t.Get(cold);
    EXPECT_EQ(!got.has_value(), c.unloaded) << "generations " << c.generations;
  }
  // The setting outlives this test, so it is put back to 120 for the tests that follow.
  SetCacheGenerations(120);
}

TEST(LeafIterator, StartsAtTheFirstKeyNotBelowStart) {
  Trie t;
  // The empty key and the chain "a", "ab", "abc" put values on inner nodes, which must come before
  // the longer keys below them.
  const std::vector<std::string> keys = {"", "a", "ab", "abc", "b", "ba", "c"};
  for (const auto& k : keys) ASSERT_TRUE(t.Update(B(k), B("v" + k)));
  struct Case {
    std::string start;
    std::vector<std::string> want;
  };
  // Starts that are not stored fall between keys: "aa" lies after "a" and before "ab", and "b\x01"
  // after "b" and before "ba". A start past the last key gives nothing.
  const Case cases[] = {
      {"", keys},
      {"a", {"a", "ab", "abc", "b", "ba", "c"}},
      {"aa", {"ab", "abc", "b", "ba", "c"}},
      {"abc", {"abc", "b", "ba", "c"}},
      {"abd", {"b", "ba", "c"}},
      {"b\x01", {"ba", "c"}},
      {"c", {"c"}},
      {"d", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    LeafIterator it(t, B(c.start));
    while (it.Next()) {
      got.push_back(ToString(it.Key()));
      EXPECT_EQ(ToString(it.Value()), "v" + got.back());
    }
    EXPECT_EQ(got, c.want) << "start " << c.start;
  }
}

// The insert and the delete happen after the iterator is created, so it must show neither.
TEST(LeafIterator, SeesTheContentAtCreation) {
  Trie t;
  for (std::string k : {"a", "b", "c"}) ASSERT_TRUE(t.Update(B(k), B(k)));
  LeafIterator it(t);
  ASSERT_TRUE(t.Update(B("bb"), B("new")));
  ASSERT_TRUE(t.Delete(B("c")));
  std::vector<std::string> got;
  while (it.Next()) got.push_back(ToString(it.Key()));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SecureTrie, PreimagesAreKeptWhenRecording) {
  for (bool record : {true, false}) {
    db::MemoryDatabase store;
    NodeDatabase nodes(store);
    SecureTrie t(&nodes, record);
    ASSERT_TRUE(t.Update(B("account"), B("data")));
    const Hash h = Keccak256(B("account"));
    // Asked before the commit, so the preimage has to come from the trie's own pending set.
    // Without recording the call still succeeds, but holds no value.
    auto pending = t.GetKey(h);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->has_value(), record);
    auto root = t.Commit();
    ASSERT_TRUE(root);

    auto reopened = SecureTrie::Open(*root, &nodes);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(ToString(*reopened->Get(B("account"))), "data");
    // The inner trie is keyed by the Keccak-256 of the key, so the hash finds the same data
    // directly.
    EXPECT_EQ(*reopened->Inner().Get(h), B("data"));
    // The reopened trie recorded nothing itself, so a preimage found here was written by the
    // commit.
    auto stored = reopened->GetKey(h);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->has_value(), record);
    if (record) {
      EXPECT_EQ(**stored, B("account"));
    }
  }
}

}  // namespace
}  // namespace eth::trie
