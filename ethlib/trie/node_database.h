#pragma once
// NodeDatabase is where tries find their nodes: a key-value store in which each node is stored
// under its hash, fronted by a bounded cache of recently read and written encodings. One
// NodeDatabase is shared by all tries over a store and is safe for concurrent use.

#include <mutex>
#include <optional>
#include <unordered_map>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/db/database.h"

namespace eth::trie {

inline constexpr size_t kDefaultNodeCacheBytes = 64 << 20;
// Preimages of hashed keys are stored under this prefix followed by the hash.
inline constexpr std::string_view kPreimagePrefix = "secure-key-";

class NodeDatabase {
 public:
  explicit NodeDatabase(db::KeyValueStore& store, size_t cacheBytes = kDefaultNodeCacheBytes)
      : store_(store), cacheBytes_(cacheBytes) {}
  NodeDatabase(const NodeDatabase&) = delete;
  NodeDatabase& operator=(const NodeDatabase&) = delete;

  db::KeyValueStore& Store() { return store_; }
  // CacheBytes: the memory budget of the node cache.
  size_t CacheBytes() const { return cacheBytes_; }

  // The encoding stored under hash; empty when the store lacks it. Encodings read from the store
  // are checked against their hash, so a damaged entry is an error, not a wrong answer.
  Result<std::optional<Bytes>> Node(const Hash& hash) const;
  // Remembers a node just written (or about to be written) under hash.
  void CacheNode(const Hash& hash, BytesView encoding) const;

  Result<std::optional<Bytes>> Preimage(const Hash& hash) const;
  static Bytes PreimageKey(const Hash& hash);

 private:
  using Map = std::unordered_map<Hash, Bytes>;
  // Two generations: when the young one fills half the budget it becomes the old one and the old
  // one is dropped; a hit in the old generation moves the entry back to the young one.
  void insertLocked(const Hash& hash, Bytes encoding) const;

  db::KeyValueStore& store_;
  size_t cacheBytes_;
  mutable std::mutex mu_;
  mutable Map young_, old_;
  mutable size_t youngBytes_ = 0;
};

}  // namespace eth::trie
