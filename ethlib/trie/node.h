#pragma once
// Trie nodes as held in memory. Internal to the trie.
//
// Nodes are shared between copies of a trie and are never changed while shared: a writer clones
// a node whose use count is above one (copy-on-write), so a copy costs nothing until it diverges.
// Each node caches its reference, the form in which a parent embeds it: its RLP encoding when that
// is shorter than 32 bytes, otherwise the Keccak-256 hash of the encoding. A cleared reference
// marks a node changed since it was last hashed.

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::trie::detail {

enum class Kind : uint8_t { kFull, kShort, kHash, kValue };

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  explicit Node(Kind k) : kind(k) {}
  Node(const Node& o) : kind(o.kind), refLen(o.refLen), dirty(o.dirty.load(std::memory_order_relaxed)),
                        gen(o.gen) {
    std::memcpy(ref, o.ref, refLen);
  }
  Node& operator=(const Node&) = delete;

  const Kind kind;
  uint8_t refLen = 0;  // 0: not hashed since the last change; < 32: embedded encoding; 32: hash
  // Not yet written to the store. Atomic because a committed trie may share the node with a copy.
  std::atomic<bool> dirty{true};
  uint32_t gen = 0;  // commit generation of the last use, for unloading cold nodes
  uint8_t ref[32];

  bool IsHashRef() const { return refLen == 32; }
  BytesView Ref() const { return BytesView(ref, refLen); }
  Hash RefHash() const { return Hash::FromView(Ref()); }
  // Sets the reference from the node's own encoding (hashes it when 32 bytes or longer).
  void SetRef(BytesView encoding);
  void SetHashRef(const Hash& h) {
    std::memcpy(ref, h.data(), 32);
    refLen = 32;
  }
  void Touch(uint32_t generation) {
    refLen = 0;
    dirty.store(true, std::memory_order_relaxed);
    gen = generation;
  }
};

struct FullNode : Node {
  FullNode() : Node(Kind::kFull) {}
  std::array<NodePtr, 17> children;  // 16 holds the value of a key ending here
};

struct ShortNode : Node {
  ShortNode() : Node(Kind::kShort) {}
  ShortNode(Bytes k, NodePtr v) : Node(Kind::kShort), key(std::move(k)), val(std::move(v)) {}
  Bytes key;  // nibbles; ends with the terminator when val is a value (a leaf)
  NodePtr val;
};

struct ValueNode : Node {
  explicit ValueNode(Bytes v) : Node(Kind::kValue), value(std::move(v)) {}
  Bytes value;
};

// An unresolved child: only its hash is known; the node itself is in the store.
struct HashNode : Node {
  explicit HashNode(const Hash& h) : Node(Kind::kHash) {
    SetHashRef(h);
    dirty = false;
  }
};

inline FullNode* AsFull(Node* n) { return static_cast<FullNode*>(n); }
inline ShortNode* AsShort(Node* n) { return static_cast<ShortNode*>(n); }
inline ValueNode* AsValue(Node* n) { return static_cast<ValueNode*>(n); }

NodePtr Clone(const Node& n);

// A node's encoding is built with room in front of its payload for the list header, which
// FinishList writes once the payload is complete; it returns the encoding, inside buf.
inline constexpr size_t kListHeaderRoom = 9;
BytesView FinishList(Bytes& buf);

// Encodes a node whose children all have references. The view points into a per-thread buffer
// that the next call reuses.
BytesView Encode(const Node& n);

// Decodes a stored node. hash is the key it was stored under; the decoded node and its embedded
// children are clean (not dirty) and carry their references.
Result<NodePtr> Decode(const Hash& hash, BytesView encoding, uint32_t gen);

}  // namespace eth::trie::detail
