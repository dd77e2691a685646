#pragma once
// SecureTrie keys a Trie by the Keccak-256 hash of each key, so that no one can craft keys that
// make paths deep. With preimage recording on, Commit also stores each hashed key's original, so
// walks over the trie (state dumps) can name the keys.

#include <unordered_map>

#include "ethlib/trie/trie.h"

namespace eth::trie {

class SecureTrie {
 public:
  explicit SecureTrie(NodeDatabase* db = nullptr, bool recordPreimages = true)
      : trie_(db), recordPreimages_(recordPreimages) {}
  static Result<SecureTrie> Open(const eth::Hash& root, NodeDatabase* db, bool recordPreimages = true);

  Result<Bytes> Get(BytesView key);
  Status Update(BytesView key, BytesView value);
  Status Delete(BytesView key);
  eth::Hash Hash() { return trie_.Hash(); }
  // Writes the changed nodes and, when recording, the preimages of keys set since the last commit.
  Result<eth::Hash> Commit(db::Batch* batch = nullptr);
  SecureTrie Copy();

  // The key whose hash is hashedKey, from this trie's unsaved keys or the database; empty when
  // unknown.
  Result<std::optional<Bytes>> GetKey(BytesView hashedKey) const;

  // The underlying trie, keyed by hashes (for iteration).
  Trie& Inner() { return trie_; }

 private:
  explicit SecureTrie(Trie t, bool record) : trie_(std::move(t)), recordPreimages_(record) {}
  eth::Hash hashKey(BytesView key);

  Trie trie_;
  bool recordPreimages_;
  std::unordered_map<eth::Hash, Bytes> preimages_;
};

}  // namespace eth::trie
