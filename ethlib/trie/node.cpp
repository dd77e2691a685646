/*
 * Turns trie nodes into their RLP encoding and back, and sets the reference by which a parent
 * names each node. Encoding works bottom up: a child's reference must be set before its parent is
 * encoded, because the parent copies it. Decoding works top down, recursing into embedded children
 * and leaving hashed ones as unresolved hash nodes.
 */
#include "ethlib/trie/node.h"

#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/encoding.h"

namespace eth::trie::detail {

void Node::SetRef(BytesView encoding) {
  if (encoding.size() < 32) {
    std::memcpy(ref, encoding.data(), encoding.size());
    refLen = uint8_t(encoding.size());
  } else {
    Keccak256(encoding, ref);
    refLen = 32;
  }
}

// The copy is shallow: children stay shared, and the cached reference, dirty flag and generation
// come along. A writer that changes the clone must therefore clear its reference with Touch.
NodePtr Clone(const Node& n) {
  switch (n.kind) {
    case Kind::kFull: return std::make_shared<FullNode>(static_cast<const FullNode&>(n));
    case Kind::kShort: return std::make_shared<ShortNode>(static_cast<const ShortNode&>(n));
    case Kind::kValue: return std::make_shared<ValueNode>(static_cast<const ValueNode&>(n));
    case Kind::kHash: return std::make_shared<HashNode>(static_cast<const HashNode&>(n));
  }
  return nullptr;
}

namespace {

void appendString(Bytes& out, BytesView s) {
  if (s.size() == 1 && s[0] < 0x80) {
    out.push_back(s[0]);
    return;
  }
  rlp::AppendHeader(out, s.size(), false);
  Append(out, s);
}

// An absent child is the empty string 0x80, and a hash is a 32-byte string with header 0x80 + 32 =
// 0xa0. A value is written from its bytes and needs no reference, but another child whose refLen
// is still 0 would add nothing and spoil the list.
void appendChild(Bytes& out, const Node* child) {
  if (!child) {
    out.push_back(0x80);
  } else if (child->kind == Kind::kValue) {
    appendString(out, static_cast<const ValueNode*>(child)->value);
  } else if (child->IsHashRef()) {
    out.push_back(0xa0);
    out.insert(out.end(), child->ref, child->ref + 32);
  } else {
    out.insert(out.end(), child->ref, child->ref + child->refLen);  // embedded as is
  }
}

}  // namespace

// The header is written backwards from the payload's start, so the payload never moves. A payload
// of 300 bytes (0x012c) puts 0x2c at index 8, 0x01 at 7 and 0xf7 + 2 = 0xf9 at 6, and the view
// starts at 6. The nine bytes of room hold one prefix byte and up to eight length bytes.
BytesView FinishList(Bytes& buf) {
  size_t payload = buf.size() - kListHeaderRoom;
  size_t start = kListHeaderRoom;
  if (payload < 56) {
    buf[--start] = uint8_t(0xc0 + payload);
  } else {
    size_t lenLen = 0;
    for (; payload; payload >>= 8, ++lenLen) buf[--start] = uint8_t(payload);
    buf[--start] = uint8_t(0xf7 + lenLen);
  }
  return BytesView(buf).subspan(start);
}

// Takes full and short nodes only, as any other kind would be cast to a short node. Use or copy
// the result before encoding another node on the same thread.
BytesView Encode(const Node& n) {
  thread_local Bytes buf;
  buf.assign(kListHeaderRoom, 0);
  if (n.kind == Kind::kFull) {
    const auto& full = static_cast<const FullNode&>(n);
    for (const auto& c : full.children) appendChild(buf, c.get());
  } else {
    const auto& sn = static_cast<const ShortNode&>(n);
    // The compact key is a string item; a one-byte compact key is always below 0x80 and so
    // encodes as itself.
    const size_t klen = CompactLen(sn.key);
    if (klen > 1) rlp::AppendHeader(buf, klen, false);
    AppendCompact(buf, sn.key);
    appendChild(buf, sn.val.get());
  }
  return FinishList(buf);
}

namespace {

Result<NodePtr> decodeNode(const Hash* hash, BytesView encoding, uint32_t gen);

// The raw size counts the list header too. From 32 bytes on a child has to be referenced by hash,
// so a longer inline list is no valid form. A null pointer in a successful result means an empty
// slot.
Result<NodePtr> decodeRef(const rlp::Item& item, uint32_t gen) {
  if (item.isList) {
    if (item.raw.size() >= 32) {
      return Err("oversized embedded node (size " + std::to_string(item.raw.size()) +
                 ", want size < 32)");
    }
    return decodeNode(nullptr, item.raw, gen);
  }
  if (item.payload.empty()) return NodePtr();
  if (item.payload.size() == 32) return NodePtr(std::make_shared<HashNode>(Hash::FromView(item.payload)));
  return Err("invalid RLP string size " + std::to_string(item.payload.size()) + " (want 0 or 32)");
}

// The terminator recovered from the key's flag decides how the second item is read: as a plain
// value for a leaf, as a node reference for an extension.
Result<NodePtr> decodeShort(const std::vector<rlp::Item>& items, uint32_t gen) {
  if (items[0].isList) return Err("invalid key: expected string");
  auto key = CompactToHex(items[0].payload);
  if (!key) return std::unexpected(key.error());
  auto sn = std::make_shared<ShortNode>();
  sn->key = std::move(*key);
  if (HasTerm(sn->key)) {
    if (items[1].isList) return Err("invalid value node: expected string");
    sn->val = std::make_shared<ValueNode>(ToBytes(items[1].payload));
    return NodePtr(sn);
  }
  // An extension without nibbles would lead to its child without advancing the path.
  if (sn->key.empty()) return Err("invalid extension node: empty key");
  auto child = decodeRef(items[1], gen);
  if (!child) return std::unexpected(child.error());
  if (!*child) return Err("invalid extension node: no child");
  sn->val = std::move(*child);
  return NodePtr(sn);
}

Result<NodePtr> decodeFull(const std::vector<rlp::Item>& items, uint32_t gen) {
  auto fn = std::make_shared<FullNode>();
  for (size_t i = 0; i < 16; ++i) {
    auto child = decodeRef(items[i], gen);
    if (!child) return std::unexpected(child.error());
    fn->children[i] = std::move(*child);
  }
  if (items[16].isList) return Err("invalid value node: expected string");
  if (!items[16].payload.empty()) fn->children[16] = std::make_shared<ValueNode>(ToBytes(items[16].payload));
  return NodePtr(fn);
}

// hash is null for an embedded node. It is not compared with the encoding here; NodeDatabase::Node
// does that for data read from the store.
Result<NodePtr> decodeNode(const Hash* hash, BytesView encoding, uint32_t gen) {
  auto items = rlp::DecodeList(encoding);
  if (!items) return std::unexpected(items.error());
  // This error stands unless the item count is 2 (short node) or 17 (sixteen children and a
  // value).
  Result<NodePtr> n = Err("invalid number of list elements: " + std::to_string(items->size()));
  if (items->size() == 2) {
    n = decodeShort(*items, gen);
  } else if (items->size() == 17) {
    n = decodeFull(*items, gen);
  }
  if (!n) return n;
  Node& node = **n;
  // An encoding under 32 bytes becomes the reference itself even when a hash is given, matching
  // what SetRef yields when the node is hashed again.
  if (hash && encoding.size() >= 32) {
    node.SetHashRef(*hash);
  } else {
    node.SetRef(encoding);
  }
  node.dirty = false;
  node.gen = gen;
  return n;
}

}  // namespace

Result<NodePtr> Decode(const Hash& hash, BytesView encoding, uint32_t gen) {
  return decodeNode(&hash, encoding, gen);
}

}  // namespace eth::trie::detail
