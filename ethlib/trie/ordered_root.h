#pragma once
// The root of a trie whose whole content is known at once, built without the trie: the entries,
// given in ascending key order, are split into nodes from the top down, and each node is encoded
// and hashed exactly once, with no node objects and no copies of the values. It gives the same
// root as inserting the entries into a Trie; the lists a block commits to (transactions,
// receipts, withdrawals) are built this way.

#include <span>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::trie {

struct KeyValue {
  BytesView key;
  BytesView value;
};

// OrderedRoot: the root hash of the trie holding entries. Keys must be strictly ascending
// (bytewise) and values non-empty (an empty value is no entry in a trie: leave it out); a
// caller that breaks this gets std::logic_error. No entries give the empty root.
Hash OrderedRoot(std::span<const KeyValue> entries);

}  // namespace eth::trie
