#pragma once
// The state's Database over the Merkle Patricia trie and a key-value store: trie nodes and code
// are stored under their hashes, preimages under the trie's preimage prefix.

#include <memory>

#include "ethlib/db/database.h"
#include "ethlib/state/database.h"
#include "ethlib/trie/node_database.h"

namespace eth::state {

class TrieDatabase : public Database {
 public:
  // store must outlive this object and every trie opened through it.
  explicit TrieDatabase(db::KeyValueStore& store, size_t cacheBytes = trie::kDefaultNodeCacheBytes);

  Result<std::unique_ptr<Trie>> OpenTrie(const Hash& root) override;
  Result<std::unique_ptr<Trie>> OpenStorageTrie(const Address& owner, const Hash& root) override;
  Result<CodePtr> ReadCode(const Hash& codeHash) override;
  Status WriteCode(const Hash& codeHash, BytesView code) override;
  Status WritePreimage(const Hash& hash, BytesView preimage) override;

  trie::NodeDatabase& Nodes() { return nodes_; }

 private:
  db::KeyValueStore& store_;
  trie::NodeDatabase nodes_;
};

// NewMemoryStateDatabase: a TrieDatabase over its own in-memory store (tests, tools).
std::shared_ptr<Database> NewMemoryStateDatabase();

}  // namespace eth::state
