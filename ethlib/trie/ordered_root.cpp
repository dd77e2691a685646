#include "ethlib/trie/ordered_root.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"
#include "ethlib/trie/node.h"

namespace eth::trie {
namespace {

constexpr uint8_t kPastEnd = 16;  // what nibbleAt gives past a key's last nibble

// Keys are walked as nibbles, the high half of each byte first.
uint8_t nibbleAt(BytesView key, size_t i) {
  if (i >= key.size() * 2) return kPastEnd;
  const uint8_t b = key[i / 2];
  return i % 2 == 0 ? uint8_t(b >> 4) : uint8_t(b & 0x0f);
}

// builder splits a run of entries into nodes. Every node below the one being encoded agrees
// with it on a key prefix, so a node is named by its entries [lo, hi) and that prefix's length
// in nibbles (depth). Each recursion level encodes into its own buffer, reused from one node
// to the next.
class builder {
 public:
  builder(std::span<const KeyValue> entries, size_t levels) : entries_(entries), scratch_(levels) {}

  // encode: the node's encoding, valid until the next encode at the same level.
  BytesView encode(size_t lo, size_t hi, size_t depth, size_t level) {
    Bytes& buf = scratch_[level];
    buf.assign(detail::kListHeaderRoom, 0);
    const BytesView first = entries_[lo].key;
    if (hi - lo == 1) {  // a leaf: the rest of the key and the value
      appendPath(buf, first, depth, first.size() * 2, true);
      rlp::AppendBytes(buf, entries_[lo].value);
      return detail::FinishList(buf);
    }
    // Keys in order share what the first and the last share.
    const BytesView last = entries_[hi - 1].key;
    size_t common = depth;
    while (nibbleAt(first, common) != kPastEnd && nibbleAt(first, common) == nibbleAt(last, common))
      ++common;
    if (common > depth) {  // an extension: the shared nibbles, then the branch below them
      appendPath(buf, first, depth, common, false);
      appendRef(buf, lo, hi, common, level + 1);
      return detail::FinishList(buf);
    }
    appendBranch(buf, lo, hi, depth, level);
    return detail::FinishList(buf);
  }

 private:
  // appendBranch: sixteen children by the nibble at depth, then the value of the key that ends
  // here (ascending order puts it first).
  void appendBranch(Bytes& buf, size_t lo, size_t hi, size_t depth, size_t level) {
    BytesView value;
    if (nibbleAt(entries_[lo].key, depth) == kPastEnd) value = entries_[lo++].value;
    uint8_t slot = 0;
    for (size_t i = lo; i < hi;) {
      const uint8_t nibble = nibbleAt(entries_[i].key, depth);
      size_t j = i + 1;
      while (j < hi && nibbleAt(entries_[j].key, depth) == nibble) ++j;
      for (; slot < nibble; ++slot) buf.push_back(0x80);
      appendRef(buf, i, j, depth + 1, level + 1);
      ++slot;
      i = j;
    }
    for (; slot < 16; ++slot) buf.push_back(0x80);
    if (value.empty()) {
      buf.push_back(0x80);
    } else {
      rlp::AppendBytes(buf, value);
    }
  }

  // appendRef: a child as its parent holds it: its encoding when shorter than 32 bytes, else
  // the Keccak-256 hash of the encoding.
  void appendRef(Bytes& out, size_t lo, size_t hi, size_t depth, size_t level) {
    const BytesView enc = encode(lo, hi, depth, level);
    if (enc.size() < 32) {
      out.insert(out.end(), enc.begin(), enc.end());
      return;
    }
    out.push_back(0xa0);
    const size_t at = out.size();
    out.resize(at + 32);
    Keccak256(enc, out.data() + at);
  }

  // appendPath: nibbles [from, to) of key in hex-prefix form, as an RLP string. Its first byte
  // is below 0x80, so a one-byte form is its own encoding.
  static void appendPath(Bytes& out, BytesView key, size_t from, size_t to, bool leaf) {
    const size_t len = (to - from) / 2 + 1;
    if (len > 1) rlp::AppendHeader(out, len, false);
    const uint8_t flag = leaf ? 2 : 0;
    size_t i = from;
    if ((to - from) % 2 == 1) {
      out.push_back(uint8_t((flag | 1) << 4 | nibbleAt(key, i++)));
    } else {
      out.push_back(uint8_t(flag << 4));
    }
    for (; i < to; i += 2) out.push_back(uint8_t(nibbleAt(key, i) << 4 | nibbleAt(key, i + 1)));
  }

 private:
  std::span<const KeyValue> entries_;
  std::vector<Bytes> scratch_;
};

}  // namespace

Hash OrderedRoot(std::span<const KeyValue> entries) {
  if (entries.empty()) return kEmptyRootHash;
  size_t longest = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const KeyValue& e = entries[i];
    if (e.value.empty()) throw std::logic_error("ordered trie: empty value");
    if (i > 0 && !std::ranges::lexicographical_compare(entries[i - 1].key, e.key))
      throw std::logic_error("ordered trie: keys not strictly ascending");
    longest = std::max(longest, e.key.size());
  }
  // Each level goes at least one nibble deeper, and no node lies below the longest key's end.
  builder b(entries, longest * 2 + 2);
  return Keccak256(b.encode(0, entries.size(), 0, 0));
}

}  // namespace eth::trie
