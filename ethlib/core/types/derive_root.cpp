/*
 * Computes the root of a trie over a list without keeping the trie itself. DeriveListRoot turns
 * the indices into nibble keys, sorts the entries and passes the whole range to build, which
 * recurses over subranges and returns encoded nodes. The sort is essential, because build expects
 * keys with a common prefix to be adjacent.
 */
#include "ethlib/core/types/derive_root.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace eth {
namespace {

// A one-shot builder over sorted keys, enough for list roots until the shared trie's list-root
// helper is used here.
using Nibbles = std::vector<uint8_t>;
struct Entry {
  Nibbles key;
  Bytes value;
};

// The flag nibble is 2 for a leaf, plus 1 for an odd count, whose first nibble then shares the
// flag's byte. Leaf nibbles 1 2 3 give 31 23, and 1 2 give 20 12.
Bytes hexPrefix(const Nibbles& n, size_t from, size_t to, bool leaf) {
  const size_t len = to - from;
  Bytes out;
  const uint8_t flag = (leaf ? 2 : 0) + (len % 2);
  size_t i = from;
  if (len % 2) {
    out.push_back(uint8_t(flag << 4 | n[i++]));
  } else {
    out.push_back(uint8_t(flag << 4));
  }
  for (; i < to; i += 2) out.push_back(uint8_t(n[i] << 4 | n[i + 1]));
  return out;
}

// nodeRef appends the reference to an encoded node: inline when shorter than 32 bytes.
void appendRef(Bytes& out, const Bytes& node) {
  if (node.size() < 32) {
    Append(out, node);
  } else {
    rlp::AppendBytes(out, Keccak256(node));
  }
}

// Encodes the node for entries lo to hi - 1, which must be at least one entry and agree in their
// first depth nibbles.
Bytes build(const std::vector<Entry>& e, size_t lo, size_t hi, size_t depth) {
  Bytes payload;
  if (hi - lo == 1) {
    rlp::AppendBytes(payload, hexPrefix(e[lo].key, depth, e[lo].key.size(), true));
    rlp::AppendBytes(payload, e[lo].value);
    return rlp::WrapList(payload);
  }
  size_t common = depth;
  // In sorted order, a prefix shared by the first and last keys is shared by all keys between
  // them.
  const Nibbles& first = e[lo].key;
  const Nibbles& last = e[hi - 1].key;
  while (common < first.size() && common < last.size() && first[common] == last[common]) ++common;
  if (common > depth) {
    rlp::AppendBytes(payload, hexPrefix(first, depth, common, false));
    appendRef(payload, build(e, lo, hi, common));
    return rlp::WrapList(payload);
  }
  size_t i = lo;
  Bytes value;
  // A key ending at this depth sorts before its extensions, so only the first entry can be one.
  if (e[i].key.size() == depth) value = e[i++].value;
  for (uint8_t nib = 0; nib < 16; ++nib) {
    size_t j = i;
    while (j < hi && e[j].key[depth] == nib) ++j;
    if (j == i) {
      payload.push_back(0x80);
    } else {
      appendRef(payload, build(e, i, j, depth + 1));
    }
    i = j;
  }
  rlp::AppendBytes(payload, value);
  return rlp::WrapList(payload);
}

}  // namespace

Hash DeriveListRoot(size_t count, const std::function<Bytes(size_t)>& encodeItem) {
  if (count == 0) return kEmptyRootHash;
  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    for (uint8_t b : rlp::EncodeUint(uint64_t(i))) {
      entries[i].key.push_back(b >> 4);
      entries[i].key.push_back(b & 15);
    }
    entries[i].value = encodeItem(i);
  }
  // Index order is not key order: index 0 encodes as 80 and sorts after 1 to 127, which encode as
  // themselves.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return Keccak256(build(entries, 0, entries.size(), 0));
}

}  // namespace eth
