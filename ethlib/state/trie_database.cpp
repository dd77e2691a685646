/*
 * Opens state tries and moves contract code and key preimages to and from one key-value store.
 * Tries go through a node database shared by those opened from the same object, and an adapter
 * forwards the state's trie interface to a secure trie. Code and preimages go straight to the
 * store and bypass the node cache.
 */
#include "ethlib/state/trie_database.h"

#include "ethlib/db/memory_database.h"
#include "ethlib/trie/secure_trie.h"

namespace eth::state {

namespace {

class SecureTrieAdapter : public Trie {
 public:
  explicit SecureTrieAdapter(trie::SecureTrie t) : t_(std::move(t)) {}
  Result<Bytes> Get(BytesView key) override { return t_.Get(key); }
  Status Update(BytesView key, BytesView value) override { return t_.Update(key, value); }
  Hash Root() override { return t_.Hash(); }
  Result<Hash> Commit() override { return t_.Commit(); }
  std::unique_ptr<Trie> Copy() const override {
    return std::make_unique<SecureTrieAdapter>(t_.Copy());
  }

 private:
  mutable trie::SecureTrie t_;  // copying shares nodes and may cache hashes
};

}  // namespace

TrieDatabase::TrieDatabase(db::KeyValueStore& store, size_t cacheBytes)
    : store_(store), nodes_(store, cacheBytes) {}

// The trie is handed a pointer to nodes_, so this object must stay alive as long as the trie is in
// use.
Result<std::unique_ptr<Trie>> TrieDatabase::OpenTrie(const Hash& root) {
  // Hashed keys need no preimages in the store unless preimage recording asks for them.
  auto t = trie::SecureTrie::Open(root, &nodes_, false);
  if (!t) return std::unexpected(t.error());
  return std::unique_ptr<Trie>(std::make_unique<SecureTrieAdapter>(std::move(*t)));
}

// The owner plays no part, since nodes are found by hash alone: two contracts with the same
// storage root read the same nodes.
Result<std::unique_ptr<Trie>> TrieDatabase::OpenStorageTrie(const Address&, const Hash& root) {
  return OpenTrie(root);
}

// A store failure and an absent entry are both errors here, so a successful result is never a null
// pointer.
Result<CodePtr> TrieDatabase::ReadCode(const Hash& codeHash) {
  auto v = store_.Get(codeHash.View());
  if (!v) return std::unexpected(v.error());
  if (!*v) return Err("missing code " + codeHash.HexPrefixed());
  return std::make_shared<const Bytes>(std::move(**v));
}

Status TrieDatabase::WriteCode(const Hash& codeHash, BytesView code) {
  return store_.Put(codeHash.View(), code);
}

Status TrieDatabase::WritePreimage(const Hash& hash, BytesView preimage) {
  return store_.Put(trie::NodeDatabase::PreimageKey(hash), preimage);
}

namespace {
// Owns the store so that its lifetime follows the Database handle.
class MemoryStateDatabase : public TrieDatabase {
 public:
  // The base binds its reference while s still owns the store. Moving the pointer into store_
  // afterwards hands over ownership but leaves the store object where it is, so that reference
  // stays good.
  explicit MemoryStateDatabase(std::unique_ptr<db::MemoryDatabase> s)
      : TrieDatabase(*s), store_(std::move(s)) {}

 private:
  std::unique_ptr<db::MemoryDatabase> store_;
};
}  // namespace

std::shared_ptr<Database> NewMemoryStateDatabase() {
  return std::make_shared<MemoryStateDatabase>(std::make_unique<db::MemoryDatabase>());
}

}  // namespace eth::state
