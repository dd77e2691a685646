#include "ethlib/trie/trie.h"

#include "ethlib/crypto/keccak.h"
#include "ethlib/trie/encoding.h"

namespace eth::trie {

using detail::AsFull;
using detail::AsShort;
using detail::AsValue;
using detail::FullNode;
using detail::Kind;
using detail::Node;
using detail::NodePtr;
using detail::ShortNode;
using detail::ValueNode;

namespace {

std::atomic<uint32_t> cacheGenerations{120};

std::string nibblesHex(BytesView nibbles) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t n : nibbles) {
    if (n < 16) s.push_back(digits[n]);
  }
  return s;
}

Bytes concatNibbles(BytesView a, BytesView b) { return Concat(a, b); }

// Whether this trie alone holds the node. A copy on another thread may just have let go of it; the
// fence orders that thread's last reads before our writes.
bool soleOwner(const NodePtr& p) {
  if (p.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

void SetCacheGenerations(uint32_t generations) { cacheGenerations = generations; }
uint32_t CacheGenerations() { return cacheGenerations; }

Result<Trie> Trie::Open(const eth::Hash& root, NodeDatabase* db) {
  Trie t(db);
  if (root == kEmptyRootHash || root.IsZero()) return t;
  detail::HashNode h(root);
  auto n = t.resolve(h, {});
  if (!n) return std::unexpected(n.error());
  t.root_ = std::move(*n);
  return t;
}

Result<NodePtr> Resolve(const NodeDatabase* db, const Node& hashNode, BytesView path, uint32_t gen) {
  const eth::Hash h = hashNode.RefHash();
  auto missing = [&] {
    return Err(ErrorKind::kMissingTrieNode,
               std::string(kMissingNodePrefix) + h.Hex() + " (path " + nibblesHex(path) + ")");
  };
  if (!db) return missing();
  auto enc = db->Node(h);
  if (!enc) return std::unexpected(enc.error());
  if (!*enc) return missing();
  auto n = detail::Decode(h, **enc, gen);
  if (!n) return Err("invalid trie node " + h.Hex() + ": " + n.error().message);
  return n;
}

// ---- Reading --------------------------------------------------------------------------------

Result<Bytes> Trie::Get(BytesView keyBytes) {
  const HexKey hex(keyBytes);
  const BytesView key = hex.View();
  size_t pos = 0;
  NodePtr* slot = &root_;
  // Nodes loaded on the way are kept in the trie only while no copy shares the path, so reads
  // never write to nodes another trie can see.
  bool unique = soleOwner(root_);
  NodePtr loaded;
  for (;;) {
    Node* n = slot->get();
    if (!n) return Bytes();
    switch (n->kind) {
      case Kind::kValue:
        return pos == key.size() ? AsValue(n)->value : Bytes();
      case Kind::kShort: {
        auto* sn = AsShort(n);
        if (key.size() - pos < sn->key.size() ||
            !std::equal(sn->key.begin(), sn->key.end(), key.begin() + pos)) {
          return Bytes();
        }
        pos += sn->key.size();
        slot = &sn->val;
        break;
      }
      case Kind::kFull:
        slot = &AsFull(n)->children[key[pos]];
        ++pos;
        break;
      case Kind::kHash: {
        auto r = resolve(*n, key.first(pos));
        if (!r) return std::unexpected(r.error());
        if (unique) {
          *slot = std::move(*r);
        } else {
          loaded = std::move(*r);
          slot = &loaded;
        }
        continue;
      }
    }
    unique = unique && soleOwner(*slot);
  }
}

// ---- Writing --------------------------------------------------------------------------------

void Trie::makeUnique(NodePtr& slot) {
  if (!soleOwner(slot)) slot = detail::Clone(*slot);
}

Status Trie::Update(BytesView keyBytes, BytesView value) {
  if (value.empty()) return Delete(keyBytes);
  const HexKey key(keyBytes);
  NodePtr v = std::make_shared<ValueNode>(ToBytes(value));
  auto r = insert(root_, key.View(), 0, v);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Trie::Delete(BytesView keyBytes) {
  const HexKey key(keyBytes);
  auto r = remove(root_, key.View(), 0);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<bool> Trie::insert(NodePtr& slot, BytesView key, size_t pos, const NodePtr& value) {
  const BytesView rest = key.subspan(pos);
  if (rest.empty()) {
    if (slot && slot->kind == Kind::kValue && AsValue(slot.get())->value == AsValue(value.get())->value) {
      return false;
    }
    slot = value;
    return true;
  }
  if (!slot) {
    slot = std::make_shared<ShortNode>(ToBytes(rest), value);
    slot->gen = gen_;
    return true;
  }
  switch (slot->kind) {
    case Kind::kShort: {
      auto* sn = AsShort(slot.get());
      const size_t match = PrefixLen(sn->key, rest);
      if (match == sn->key.size()) {
        makeUnique(slot);
        sn = AsShort(slot.get());
        auto changed = insert(sn->val, key, pos + match, value);
        if (changed && *changed) sn->Touch(gen_);
        return changed;
      }
      // The keys part inside this node: a branch takes its place from the first differing nibble.
      auto branch = std::make_shared<FullNode>();
      branch->gen = gen_;
      const uint8_t oldNibble = sn->key[match];
      if (sn->key.size() == match + 1) {
        branch->children[oldNibble] = sn->val;
      } else if (soleOwner(slot)) {
        // Nobody else sees this node: shorten its key in place instead of building a new one.
        sn->key.erase(sn->key.begin(), sn->key.begin() + std::ptrdiff_t(match) + 1);
        sn->Touch(gen_);
        branch->children[oldNibble] = slot;
      } else {
        branch->children[oldNibble] = std::make_shared<ShortNode>(
            Bytes(sn->key.begin() + std::ptrdiff_t(match) + 1, sn->key.end()), sn->val);
        branch->children[oldNibble]->gen = gen_;
      }
      const BytesView newTail = rest.subspan(match);
      if (newTail.size() == 1) {
        branch->children[newTail[0]] = value;
      } else {
        branch->children[newTail[0]] = std::make_shared<ShortNode>(ToBytes(newTail.subspan(1)), value);
        branch->children[newTail[0]]->gen = gen_;
      }
      if (match == 0) {
        slot = std::move(branch);
      } else {
        auto ext = std::make_shared<ShortNode>(ToBytes(rest.first(match)), std::move(branch));
        ext->gen = gen_;
        slot = std::move(ext);
      }
      return true;
    }
    case Kind::kFull: {
      makeUnique(slot);
      auto* fn = AsFull(slot.get());
      auto changed = insert(fn->children[rest[0]], key, pos + 1, value);
      if (changed && *changed) fn->Touch(gen_);
      return changed;
    }
    case Kind::kHash: {
      auto r = resolve(*slot, key.first(pos));
      if (!r) return std::unexpected(r.error());
      slot = std::move(*r);
      return insert(slot, key, pos, value);
    }
    case Kind::kValue:
      break;
  }
  return Err("invalid trie: value node above the end of key");
}

Result<bool> Trie::remove(NodePtr& slot, BytesView key, size_t pos) {
  if (!slot) return false;
  const BytesView rest = key.subspan(pos);
  switch (slot->kind) {
    case Kind::kValue:
      if (!rest.empty()) return Err("invalid trie: value node above the end of key");
      slot = nullptr;
      return true;
    case Kind::kShort: {
      auto* sn = AsShort(slot.get());
      const size_t match = PrefixLen(sn->key, rest);
      if (match < sn->key.size()) return false;  // not in the trie
      if (match == rest.size()) {
        slot = nullptr;  // the leaf itself
        return true;
      }
      makeUnique(slot);
      sn = AsShort(slot.get());
      auto changed = remove(sn->val, key, pos + match);
      if (!changed || !*changed) return changed;
      Node* child = sn->val.get();
      if (!child) {
        slot = nullptr;  // cannot happen in a sound trie; do not leave an extension to nothing
      } else if (child->kind == Kind::kShort) {
        // An extension over a short node is one short node.
        auto* cs = AsShort(child);
        auto merged = std::make_shared<ShortNode>(concatNibbles(sn->key, cs->key), cs->val);
        merged->gen = gen_;
        slot = std::move(merged);
      } else {
        sn->Touch(gen_);
      }
      return true;
    }
    case Kind::kFull: {
      makeUnique(slot);
      auto* fn = AsFull(slot.get());
      // Removing one of two children collapses the branch, which needs the other child loaded.
      // Load it before anything changes: failing after the removal would leave a half-done trie.
      auto loaded = loadLoneSibling(*fn, key, pos);
      if (!loaded) return std::unexpected(loaded.error());
      auto changed = remove(fn->children[rest[0]], key, pos + 1);
      if (!changed || !*changed) return changed;
      fn->Touch(gen_);
      auto st = collapseFull(slot, key, pos);
      if (!st) return std::unexpected(st.error());
      return true;
    }
    case Kind::kHash: {
      auto r = resolve(*slot, key.first(pos));
      if (!r) return std::unexpected(r.error());
      slot = std::move(*r);
      return remove(slot, key, pos);
    }
  }
  return false;
}

Status Trie::loadLoneSibling(FullNode& fn, BytesView key, size_t pos) {
  int count = 0, other = -1;
  for (int i = 0; i < 17; ++i) {
    if (!fn.children[i]) continue;
    ++count;
    if (i != key[pos]) other = i;
  }
  if (count != 2 || other < 0 || other == 16 || fn.children[other]->kind != Kind::kHash) return {};
  const uint8_t nibble = uint8_t(other);
  auto r = resolve(*fn.children[other], concatNibbles(key.first(pos), BytesView(&nibble, 1)));
  if (!r) return std::unexpected(r.error());
  fn.children[other] = std::move(*r);  // the same content, now in memory
  return {};
}

// A branch left with a single child is replaced by a short node leading to that child.
Status Trie::collapseFull(NodePtr& slot, BytesView key, size_t pos) {
  auto* fn = AsFull(slot.get());
  int only = -1;
  for (int i = 0; i < 17; ++i) {
    if (!fn->children[i]) continue;
    if (only >= 0) return {};  // two or more remain: the branch stays
    only = i;
  }
  if (only < 0) return Err("invalid trie: branch without children");
  NodePtr child = fn->children[only];
  const uint8_t nibble = uint8_t(only);
  if (only != 16 && child->kind == Kind::kHash) {
    // Whether the child is a short node decides the shape, so it has to be loaded.
    Bytes path = concatNibbles(key.first(pos), BytesView(&nibble, 1));
    auto r = resolve(*child, path);
    if (!r) return std::unexpected(r.error());
    child = std::move(*r);
  }
  NodePtr collapsed;
  if (only != 16 && child->kind == Kind::kShort) {
    auto* cs = AsShort(child.get());
    collapsed = std::make_shared<ShortNode>(concatNibbles(BytesView(&nibble, 1), cs->key), cs->val);
  } else {
    // A lone value becomes a leaf whose key is just the terminator.
    collapsed = std::make_shared<ShortNode>(Bytes{nibble}, std::move(child));
  }
  collapsed->gen = gen_;
  slot = std::move(collapsed);
  return {};
}

// ---- Hashing and committing -----------------------------------------------------------------

void Trie::hashNode(Node& n) {
  if (n.refLen) return;
  if (n.kind == Kind::kFull) {
    auto& fn = static_cast<FullNode&>(n);
    for (int i = 0; i < 16; ++i) {
      if (Node* c = fn.children[i].get(); c && !c->refLen) hashNode(*c);
    }
  } else if (n.kind == Kind::kShort) {
    Node* c = static_cast<ShortNode&>(n).val.get();
    if (c->kind != Kind::kValue && !c->refLen) hashNode(*c);
  } else {
    return;
  }
  n.SetRef(detail::Encode(n));
}

eth::Hash Trie::Hash() {
  if (!root_) return kEmptyRootHash;
  hashNode(*root_);
  // The root is always referred to by hash, even when its encoding is short.
  return root_->IsHashRef() ? root_->RefHash() : Keccak256(root_->Ref());
}

Trie Trie::Copy() {
  // Hash first, so that neither copy ever writes a cached reference into a node both can see.
  Hash();
  Trie t(db_);
  t.root_ = root_;
  t.gen_ = gen_;
  return t;
}

void Trie::unloadChild(NodePtr& child) {
  const uint32_t limit = cacheGenerations;
  if (!child || child->kind == Kind::kHash || child->kind == Kind::kValue) return;
  if (child->dirty.load(std::memory_order_relaxed) || !child->IsHashRef()) return;
  if (gen_ - child->gen < limit) return;
  child = std::make_shared<detail::HashNode>(child->RefHash());
}

void Trie::commitNode(Node& n, db::Batch& batch, bool unique, bool isRoot) {
  if (!n.dirty.load(std::memory_order_relaxed)) return;
  if (n.kind == Kind::kFull) {
    auto& fn = static_cast<FullNode&>(n);
    for (int i = 0; i < 16; ++i) {
      NodePtr& c = fn.children[i];
      if (!c) continue;
      commitNode(*c, batch, unique && soleOwner(c), false);
      if (unique) unloadChild(c);  // only this trie's parent changes
    }
  } else if (n.kind == Kind::kShort) {
    NodePtr& c = static_cast<ShortNode&>(n).val;
    if (c->kind != Kind::kValue) {
      commitNode(*c, batch, unique && soleOwner(c), false);
      if (unique) unloadChild(c);  // only this trie's parent changes
    }
  } else {
    return;
  }
  const BytesView enc = detail::Encode(n);
  if (!n.refLen) n.SetRef(enc);
  if (n.IsHashRef() || isRoot) {
    const eth::Hash h = n.IsHashRef() ? n.RefHash() : Keccak256(enc);
    batch.Put(h, enc);
    db_->CacheNode(h, enc);
  }
  n.dirty.store(false, std::memory_order_relaxed);
}

Result<eth::Hash> Trie::Commit(db::Batch* batch) {
  const eth::Hash root = Hash();
  if (!root_) return root;
  if (!db_) return Err("trie has no database to commit to");
  std::unique_ptr<db::Batch> own;
  if (!batch) {
    own = db_->Store().NewBatch();
    batch = own.get();
  }
  commitNode(*root_, *batch, soleOwner(root_), true);
  if (own) {
    auto st = own->Write();
    if (!st) return std::unexpected(st.error());
  }
  ++gen_;
  return root;
}

}  // namespace eth::trie
