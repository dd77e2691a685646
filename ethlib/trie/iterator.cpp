#include "ethlib/trie/iterator.h"

#include "ethlib/trie/encoding.h"

namespace eth::trie {

using detail::Kind;
using detail::Node;

LeafIterator::LeafIterator(const Trie& trie, BytesView start) : db_(trie.db_), gen_(trie.gen_) {
  start_ = KeybytesToHex(start);
  start_.pop_back();
  if (trie.root_) stack_.push_back({trie.root_, 0});
}

// Whether every key under path_ (or, for a complete key, the key path_ itself) sorts below start.
bool LeafIterator::belowStart(bool complete) const {
  const size_t m = std::min(path_.size(), start_.size());
  for (size_t i = 0; i < m; ++i) {
    if (path_[i] != start_[i]) return path_[i] < start_[i];
  }
  return complete && path_.size() < start_.size();
}

bool LeafIterator::emit(const Node& value) {
  if (belowStart(true)) return false;
  if (path_.size() % 2 != 0) {
    err_ = Err("invalid trie: value at an odd nibble path");
    done_ = true;
    return false;
  }
  key_ = HexToKeybytes(path_);
  value_ = static_cast<const detail::ValueNode&>(value).value;
  return true;
}

bool LeafIterator::Next() {
  while (!done_ && !stack_.empty()) {
    if (step()) return true;
  }
  done_ = true;
  return false;
}

// Advances the top frame by one move; true when that move reached a leaf at or after start.
bool LeafIterator::step() {
  Frame& f = stack_.back();
  path_.resize(f.pathLen);
  Node* n = f.node.get();
  switch (n->kind) {
    case Kind::kHash: {
      auto r = Resolve(db_, *n, path_, gen_);
      if (!r) {
        err_ = std::unexpected(r.error());
        done_ = true;
        return false;
      }
      f.node = std::move(*r);
      return false;
    }
    case Kind::kValue:
      stack_.pop_back();
      return false;
    case Kind::kShort: {
      if (f.next) {
        stack_.pop_back();
        return false;
      }
      f.next = 1;
      auto* sn = detail::AsShort(n);
      const bool leaf = HasTerm(sn->key);
      path_.insert(path_.end(), sn->key.begin(), sn->key.end() - (leaf ? 1 : 0));
      if (leaf) return emit(*sn->val);
      if (belowStart(false)) return false;
      stack_.push_back({sn->val, path_.size()});
      return false;
    }
    case Kind::kFull: {
      // A value held by the branch has the shortest key below it, so it comes first.
      auto* fn = detail::AsFull(n);
      while (f.next < 17) {
        const int slot = f.next == 0 ? 16 : f.next - 1;
        ++f.next;
        const detail::NodePtr& child = fn->children[slot];
        if (!child) continue;
        if (slot == 16) {
          if (emit(*child)) return true;
          continue;
        }
        path_.push_back(uint8_t(slot));
        if (belowStart(false)) {
          path_.pop_back();
          continue;
        }
        stack_.push_back({child, path_.size()});  // f is no longer valid past this point
        return false;
      }
      stack_.pop_back();
      return false;
    }
  }
  return false;
}

}  // namespace eth::trie
