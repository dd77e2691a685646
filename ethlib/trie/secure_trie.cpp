/*
 * Hashes each key with Keccak-256 before handing it to the wrapped trie, which therefore sees only
 * 32-byte keys. Updates gather original keys in a pending map; a commit moves them to the
 * database, and lookups by hash consult both.
 */
#include "ethlib/trie/secure_trie.h"

#include "ethlib/crypto/keccak.h"

namespace eth::trie {

Result<SecureTrie> SecureTrie::Open(const eth::Hash& root, NodeDatabase* db, bool recordPreimages) {
  auto t = Trie::Open(root, db);
  if (!t) return std::unexpected(t.error());
  return SecureTrie(std::move(*t), recordPreimages);
}

eth::Hash SecureTrie::hashKey(BytesView key) { return Keccak256(key); }

Result<Bytes> SecureTrie::Get(BytesView key) { return trie_.Get(hashKey(key)); }

Status SecureTrie::Update(BytesView key, BytesView value) {
  const eth::Hash h = hashKey(key);
  auto st = trie_.Update(h, value);
  // Runs only after the trie accepted the write; an empty value is a deletion and records nothing.
  if (st && recordPreimages_ && !value.empty()) preimages_.try_emplace(h, ToBytes(key));
  return st;
}

Status SecureTrie::Delete(BytesView key) { return trie_.Delete(hashKey(key)); }

Result<eth::Hash> SecureTrie::Commit(db::Batch* batch) {
  NodeDatabase* db = trie_.Database();
  if (!db) return trie_.Commit(batch);  // reports the missing database unless the trie is empty
  std::unique_ptr<db::Batch> own;
  if (!batch) {
    own = db->Store().NewBatch();
    batch = own.get();
  }
  // Passing a non-null batch on makes Trie::Commit leave the writing to this method, so preimages
  // and nodes share one write.
  for (const auto& [h, key] : preimages_) batch->Put(NodeDatabase::PreimageKey(h), key);
  auto root = trie_.Commit(batch);
  if (!root) return root;
  if (own) {
    auto st = own->Write();
    if (!st) return std::unexpected(st.error());
  }
  // An error return above skips this, so GetKey still finds the pending keys.
  preimages_.clear();
  return root;
}

SecureTrie SecureTrie::Copy() {
  SecureTrie t(trie_.Copy(), recordPreimages_);
  // Each copy commits its own pending preimages.
  t.preimages_ = preimages_;
  return t;
}

Result<std::optional<Bytes>> SecureTrie::GetKey(BytesView hashedKey) const {
  const auto h = eth::Hash::FromView(hashedKey);
  if (hashedKey.size() != 32) return std::optional<Bytes>();
  if (auto it = preimages_.find(h); it != preimages_.end()) return std::optional<Bytes>(it->second);
  if (!trie_.Database()) return std::optional<Bytes>();
  return trie_.Database()->Preimage(h);
}

}  // namespace eth::trie
