#pragma once
// The Merkle Patricia Trie (Yellow Paper, appendix D): a map from byte keys to non-empty byte
// values whose root hash commits to the whole content.
//
// A Trie lives in memory until Commit writes its changed nodes to a NodeDatabase; a trie opened
// from a root loads nodes from that database as it touches them. Copies share nodes and are cheap.
// One Trie is used by one thread at a time; separate copies may be used by separate threads.

#include <atomic>
#include <cstdint>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/db/database.h"
#include "ethlib/trie/node.h"
#include "ethlib/trie/node_database.h"

namespace eth::trie {

class LeafIterator;

// Nodes left untouched for this many commits are dropped from memory (they stay in the store and
// are loaded again on demand). Process-wide; default 120.
void SetCacheGenerations(uint32_t generations);
uint32_t CacheGenerations();

// The text of every missing-node error starts with this; the error's kind says what it is.
inline constexpr std::string_view kMissingNodePrefix = "missing trie node ";
inline bool IsMissingNode(const Error& e) { return e.Is(ErrorKind::kMissingTrieNode); }

// Loads the node a hash node stands for (path: the nibbles leading to it, for the error text).
Result<detail::NodePtr> Resolve(const NodeDatabase* db, const detail::Node& hashNode, BytesView path,
                                uint32_t gen);

class Trie {
 public:
  // An empty trie. Without a database it can be hashed but not committed.
  explicit Trie(NodeDatabase* db = nullptr) : db_(db) {}
  // The trie with the given root, whose root node must be in db (the empty root needs nothing).
  static Result<Trie> Open(const eth::Hash& root, NodeDatabase* db);

  // The value under key; empty when there is none (the trie stores no empty values).
  Result<Bytes> Get(BytesView key);
  // Sets key to value; an empty value deletes the key.
  Status Update(BytesView key, BytesView value);
  Status Delete(BytesView key);

  // The root hash; only nodes changed since the last hashing are hashed again.
  eth::Hash Hash();
  // Writes every node not yet stored to the database, into batch when given (the caller writes
  // it) or else in one batch of its own. Returns the root hash.
  Result<eth::Hash> Commit(db::Batch* batch = nullptr);
  // An independent trie with the same content.
  Trie Copy();

  NodeDatabase* Database() const { return db_; }

 private:
  friend class LeafIterator;
  using NodePtr = detail::NodePtr;

  Result<NodePtr> resolve(const detail::Node& hashNode, BytesView path) const {
    return Resolve(db_, hashNode, path, gen_);
  }
  Result<bool> insert(NodePtr& slot, BytesView key, size_t pos, const NodePtr& value);
  Result<bool> remove(NodePtr& slot, BytesView key, size_t pos);
  Status loadLoneSibling(detail::FullNode& fn, BytesView key, size_t pos);
  Status collapseFull(NodePtr& slot, BytesView key, size_t pos);
  void makeUnique(NodePtr& slot);
  void hashNode(detail::Node& n);
  void commitNode(detail::Node& n, db::Batch& batch, bool unique, bool isRoot);
  void unloadChild(NodePtr& child);

  NodePtr root_;
  NodeDatabase* db_ = nullptr;
  uint32_t gen_ = 0;
};

}  // namespace eth::trie
