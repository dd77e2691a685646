/*
 * Looks up trie nodes by hash, first in two in-memory generations and then in the store,
 * remembering what the store returns. One mutex guards both maps and the byte count. Preimages
 * bypass the cache.
 */
#include "ethlib/trie/node_database.h"

#include "ethlib/crypto/keccak.h"

namespace eth::trie {

namespace {
constexpr size_t kEntryOverhead = 64;  // map node and vector header, roughly
}

// The caller must hold mu_. A budget of 0 turns caching off. With the default 64 MiB, an entry
// that would take the young map past 32 MiB starts a new one.
void NodeDatabase::insertLocked(const Hash& hash, Bytes encoding) const {
  if (cacheBytes_ == 0) return;
  const size_t size = encoding.size() + kEntryOverhead;
  if (youngBytes_ + size > cacheBytes_ / 2) {
    old_ = std::move(young_);
    young_ = Map();
    youngBytes_ = 0;
  }
  // A hash already present keeps its entry and is not counted twice.
  auto [it, inserted] = young_.try_emplace(hash, std::move(encoding));
  if (inserted) youngBytes_ += size;
}

void NodeDatabase::CacheNode(const Hash& hash, BytesView encoding) const {
  std::lock_guard lock(mu_);
  insertLocked(hash, ToBytes(encoding));
}

Result<std::optional<Bytes>> NodeDatabase::Node(const Hash& hash) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = young_.find(hash); it != young_.end()) return std::optional<Bytes>(it->second);
    if (auto it = old_.find(hash); it != old_.end()) {
      // The entry is taken out and erased before the insert, which may replace old_ and invalidate
      // the iterator.
      Bytes enc = std::move(it->second);
      old_.erase(it);
      insertLocked(hash, enc);
      return std::optional<Bytes>(std::move(enc));
    }
  }
  // The store is read and the hash computed without the lock, so other lookups need not wait. Two
  // threads may load the same node; the second insert then changes nothing. A miss is not cached.
  auto stored = store_.Get(hash);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<Bytes>();
  if (Keccak256(**stored) != hash) {
    return Err("invalid trie node " + hash.Hex() + ": stored data does not match its hash");
  }
  std::lock_guard lock(mu_);
  insertLocked(hash, **stored);
  return stored;
}

Bytes NodeDatabase::PreimageKey(const Hash& hash) { return Concat(AsView(kPreimagePrefix), hash); }

Result<std::optional<Bytes>> NodeDatabase::Preimage(const Hash& hash) const {
  return store_.Get(PreimageKey(hash));
}

}  // namespace eth::trie
